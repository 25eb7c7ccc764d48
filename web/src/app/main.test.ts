// @vitest-environment happy-dom
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { type HeadlessHost, startHeadless } from '../testing/headless'

const APP_FOLDER = 'com.ladlewise.desktop'

let host: HeadlessHost | undefined

// A generated, indexed main database, written in a plain Node process (the generator reads its
// picture files, which this page environment cannot).
function prepareMainDatabase(dataHome: string, name: string, recipes: number) {
  const support = resolve(__dirname, '../../../e2e/tests/viewsSupport.mjs')
  const script = `const { prepareMainDatabase } = await import(${JSON.stringify(support)})
    await prepareMainDatabase(${JSON.stringify(dataHome)}, ${JSON.stringify(name)}, { recipes: ${recipes} })`
  execFileSync(process.execPath, ['--input-type=module', '-e', script], { stdio: 'inherit' })
}

afterEach(async () => {
  await host?.close()
  host = undefined
})

// A fresh page: new module instances over a new headless host started with `args`.
async function startPage(args: string[], dataHome = mkdtempSync(join(tmpdir(), 'lw-views-'))) {
  vi.resetModules()
  document.body.innerHTML = '<div id="app"></div>'
  delete window.NODE_ENV
  host = startHeadless({ args, dataHome })
  ;(await import('../clients/bridge')).setTransport(host)
  const { Connections, PathProvider } = await import('../data/connections')
  const { RecipeDatabasesStore } = await import('../data/databases')
  const { SettingsStore } = await import('../data/settings')
  const { MealplanStore } = await import('../data/mealplan')
  const steps = {
    connectPrimary: vi.spyOn(Connections, 'connectPrimary'),
    registryInit: vi.spyOn(RecipeDatabasesStore, 'init'),
    settingsLoad: vi.spyOn(SettingsStore, 'load'),
    mealplanLoad: vi.spyOn(MealplanStore, 'load'),
  }
  const page = await import('./main')
  const called = () =>
    Object.entries(steps)
      .filter(([, spy]) => spy.mock.calls.length > 0)
      .sort(([, a], [, b]) => a.mock.invocationCallOrder[0] - b.mock.invocationCallOrder[0])
      .map(([name]) => name)
  return { page, called, PathProvider, dataHome }
}

async function until(what: string, test: () => boolean) {
  await vi.waitFor(() => expect(test(), what).toBe(true), { timeout: 10000, interval: 20 })
}

describe('start-up', () => {
  it('opens the stores in order, then mounts the views', async () => {
    const dataHome = mkdtempSync(join(tmpdir(), 'lw-views-'))
    prepareMainDatabase(dataHome, 'prepared.db', 30)
    const { page, called, PathProvider } = await startPage(['--test', '--databasePath', 'prepared.db'], dataHome)

    await page.main()
    expect(called()).toEqual(['connectPrimary', 'registryInit', 'settingsLoad', 'mealplanLoad'])
    expect(window.NODE_ENV).toBe('test')
    expect(PathProvider.databaseName).toBe('prepared.db')
    expect(document.querySelector('#app .homepage .content .recipeCatalog')).not.toBeNull()
    expect(document.querySelector('#app .sidebar.open .noRecipes')?.textContent).toBe('No recipes selected.')
    // The first search runs after the debounce; its pictures come after it.
    await until('the first page of cards', () => document.querySelectorAll('.recipeCard').length === 25)
    await until('every thumbnail', () => [...document.querySelectorAll('img.thumbnail')].every((img) => img.getAttribute('src')))
  })

  it.each([
    ['a database in a folder that does not exist', ['--databasePath', '/nonexistent-folder/x.db'], ['connectPrimary'], /./],
    ['a command line the parser refuses', ['--bogus'], [], /^failed to parse arguments: error: unexpected argument '--bogus' found/],
  ])('stops at %s and mounts nothing', async (_case, args, reached, reason) => {
    const { page, called } = await startPage(args)
    const failure = await page.main().then(
      () => undefined,
      (e: unknown) => e,
    )
    expect(String((failure as Error)?.message ?? failure)).toMatch(reason)
    expect(called()).toEqual(reached)
    expect(document.getElementById('app')!.innerHTML).toBe('')
  })

  it('hands a subcommand over without opening a store or mounting a view', async () => {
    const { page, called, dataHome } = await startPage(['register-database', '--database', 'x.db'])
    await page.main()
    expect(called()).toEqual([])
    expect(document.getElementById('app')!.innerHTML).toBe('')
    expect(existsSync(join(dataHome, APP_FOLDER, 'platewright.db'))).toBe(false)
  })

  it('keeps the default database name for an empty value and leaves NODE_ENV unset', async () => {
    const { page, PathProvider, dataHome } = await startPage(['--databasePath='])
    await page.main()
    expect(PathProvider.databaseName).toBe('platewright.db')
    expect(window.NODE_ENV).toBeUndefined()
    expect(existsSync(join(dataHome, APP_FOLDER, 'platewright.db'))).toBe(true)
    // An empty main database: the first search ends with nothing to show, not even the spinner row.
    await until('the first search to end', () => document.querySelector('.recipeCatalog .loading') === null)
    expect(document.querySelectorAll('.recipeCard')).toHaveLength(0)

    // A registered database brings the spinner row back and is searched at once.
    prepareMainDatabase(dataHome, 'bundle.db', 12)
    const { RecipeDatabasesStore } = await import('../data/databases')
    await RecipeDatabasesStore.register({ name: 'Bundle', description: null, relative_path: 'bundle.db' })
    expect(document.querySelector('.recipeCatalog .loading')).not.toBeNull()
    await until('the cards of the registered database', () => document.querySelectorAll('.recipeCard').length === 12)
    const databases = [...document.querySelectorAll<HTMLElement>('.recipeCard')].map((c) => c.dataset.iddatabase)
    expect(new Set(databases)).toEqual(new Set(['1']))
    await until('every thumbnail', () => [...document.querySelectorAll('img.thumbnail')].every((img) => img.getAttribute('src')))
  })
})

describe('unhandled error text', () => {
  const withStack = Object.assign(new Error('boom'), { stack: 'Error: boom\n    at here' })
  const noStack = Object.assign(new Error(''), { stack: undefined })
  it.each([
    ['an error with message and stack', withStack, 'Unhandled error: boom\nError: boom\n    at here'],
    ['an error with an empty message', noStack, 'Unhandled error: Error\n'],
    ['a plain text', 'failed to parse arguments: x', 'Unhandled error: failed to parse arguments: x\n'],
    ['a value without message', 42, 'Unhandled error: 42\n'],
  ])('for %s', (_case, error, text) => {
    return import('./main').then(({ unhandledErrorText }) => expect(unhandledErrorText(error)).toBe(text))
  })
})
