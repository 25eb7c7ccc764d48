// @vitest-environment happy-dom
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { App } from 'vue'
import { startBundleServer } from '../testing/bundleServer.mjs'
import { type HeadlessHost, startHeadless } from '../testing/headless'

const APP_FOLDER = 'com.ladlewise.desktop'
// Generating a database in a child Node process takes long on a busy machine.
const PREPARING = { timeout: 120000 }

let host: HeadlessHost | undefined

// A generated, indexed main database, written in a plain Node process (the generator reads its
// picture files, which this page environment cannot).
function prepareMainDatabase(dataHome: string, name: string, recipes: number) {
  const support = resolve(__dirname, '../../../e2e/tests/viewsSupport.mjs')
  const script = `const { prepareMainDatabase } = await import(${JSON.stringify(support)})
    await prepareMainDatabase(${JSON.stringify(dataHome)}, ${JSON.stringify(name)}, { recipes: ${recipes} })`
  execFileSync(process.execPath, ['--input-type=module', '-e', script], { stdio: 'inherit' })
}

const newDataHome = () => mkdtempSync(join(tmpdir(), 'lw-views-'))

// A new data folder holding, for each name, a generated main database of that many recipes.
function dataHomeWith(databases: Record<string, number>) {
  const dataHome = newDataHome()
  for (const [name, recipes] of Object.entries(databases)) prepareMainDatabase(dataHome, name, recipes)
  return dataHome
}

// SQL on a database of the data folder, through the sqlite3 tool; answers what it printed.
const sqlIn = (dataHome: string, name: string, sql: string) =>
  execFileSync('sqlite3', [join(dataHome, APP_FOLDER, name), sql])
    .toString()
    .trim()

// What a promise was rejected with, undefined when it was fulfilled.
const failureOf = (run: Promise<unknown>) =>
  run.then(
    () => undefined,
    (e: unknown) => e,
  )

function writeIn(dataHome: string, name: string, text: string): string {
  const path = join(dataHome, name)
  writeFileSync(path, text)
  return path
}

function mkdirIn(dataHome: string, name: string): string {
  const path = join(dataHome, name)
  mkdirSync(path)
  return path
}

// The app that the page mounted on its container, which Vue marks with it.
const pageApp = () => (document.getElementById('app') as { __vue_app__?: App } | null)?.__vue_app__

afterEach(async () => {
  // The page ends with its test. Its app would otherwise go on rendering, and the modules it is
  // still reading (the widget kit's later parts) would be read on into the next test's fresh
  // registry: half of them old copies, so that a part no longer finds what its parent provides.
  pageApp()?.unmount()
  await vi.dynamicImportSettled()
  await host?.close()
  host = undefined
})

// A fresh page: new module instances over a new headless host started with `args`.
async function startPage(args: string[], dataHome = newDataHome(), env?: Record<string, string>) {
  vi.resetModules()
  document.body.innerHTML = '<div id="app"></div>'
  delete window.NODE_ENV
  host = startHeadless({ args, dataHome, env })
  ;(await import('../clients/bridge')).setTransport(host)
  const { Connections, PathProvider } = await import('../data/connections')
  const { RecipeDatabasesStore } = await import('../data/databases')
  const { SettingsStore } = await import('../data/settings')
  const { MealplanStore } = await import('../data/mealplan')
  const { BundleDownloadsStore } = await import('../data/bundleDownloads')
  const steps = {
    connectPrimary: vi.spyOn(Connections, 'connectPrimary'),
    registryInit: vi.spyOn(RecipeDatabasesStore, 'init'),
    settingsLoad: vi.spyOn(SettingsStore, 'load'),
    mealplanLoad: vi.spyOn(MealplanStore, 'load'),
    downloadsInit: vi.spyOn(BundleDownloadsStore, 'init'),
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
  await vi.waitFor(() => expect(test(), what).toBe(true), { timeout: 60000, interval: 20 })
}

// The first search runs after the debounce; its pictures come after it. Nothing may still be
// reading when the test ends and closes the host.
async function untilCardsWithPictures(what: string, count: number) {
  await until(what, () => document.querySelectorAll('.recipeCard').length === count)
  await until('every thumbnail', () =>
    [...document.querySelectorAll('img.thumbnail')].every((img) => img.getAttribute('src')),
  )
}

describe('start-up', () => {
  it('opens the stores in order, then mounts the views', PREPARING, async () => {
    const dataHome = dataHomeWith({ 'prepared.db': 30 })
    const { page, called, PathProvider } = await startPage(['--test', '--databasePath', 'prepared.db'], dataHome)

    await page.main()
    expect(called()).toEqual(['connectPrimary', 'registryInit', 'settingsLoad', 'mealplanLoad', 'downloadsInit'])
    expect(window.NODE_ENV).toBe('test')
    expect(PathProvider.databaseName).toBe('prepared.db')
    expect(document.querySelector('#app .homepage .content .recipeCatalog')).not.toBeNull()
    // The sidebar comes with the widget kit's later parts, read after the views are mounted.
    await until('the sidebar', () => document.querySelector('#app .sidebar.open .noRecipes') !== null)
    expect(document.querySelector('#app .sidebar.open .noRecipes')?.textContent).toBe('No recipes selected.')
    await untilCardsWithPictures('the first page of cards', 25)
  })

  it(
    'shows a stored plan whose entries come from the main and a registered database, and the stored settings',
    PREPARING,
    async () => {
      const dataHome = dataHomeWith({ 'plan.db': 3, 'bundle.db': 4 })
      const plan = JSON.stringify({
        idobject: 'mealplan',
        chosenRecipes: [
          { iddatabase: 1, idrecipe: 4, substitutions: [], quantity: 2 },
          { iddatabase: 0, idrecipe: 2, substitutions: [], quantity: 1 },
        ],
      })
      const stored = () =>
        sqlIn(dataHome, 'plan.db', "SELECT json_data FROM simple_objects WHERE idobject = 'mealplan'")
      sqlIn(
        dataHome,
        'plan.db',
        "INSERT INTO secondary_databases (name, relative_path) VALUES ('Bundle', 'bundle.db');" +
          `INSERT INTO simple_objects (idobject, json_data) VALUES ('mealplan', '${plan}');` +
          `INSERT INTO settings (name, value) VALUES ('delivery_zipcode', '"94110"');`,
      )
      const { page } = await startPage(['--databasePath', 'plan.db'], dataHome)

      await page.main()
      const { MealplanStore } = await import('../data/mealplan')
      const { SettingsStore } = await import('../data/settings')
      expect(MealplanStore.chosenRecipes.map((c) => [c.recipe.iddatabase, c.recipe.idrecipe, c.quantity])).toEqual([
        [1, 4, 2],
        [0, 2, 1],
      ])
      expect(SettingsStore.settingValues.get('delivery_zipcode')).toBe('94110')
      // Nothing was dropped, so the plan is not written again.
      expect(stored()).toBe(plan)
      await untilCardsWithPictures('the first page of cards', 3)
    },
  )

  it('resumes an unfinished bundle download from its partial file and registers the bundle', PREPARING, async () => {
    const dataHome = dataHomeWith({ 'platewright.db': 3, 'source.db': 4 })
    const folder = join(dataHome, APP_FOLDER)
    execFileSync('zip', ['-q', '-j', join(dataHome, 'bundle.zip'), join(folder, 'source.db')])
    const bytes = readFileSync(join(dataHome, 'bundle.zip'))
    const half = Math.floor(bytes.length / 2)
    const server = await startBundleServer()
    try {
      ;(window as { LADLEWISE_BUNDLE_HOST?: string }).LADLEWISE_BUNDLE_HOST = server.origin
      const { page } = await startPage(['--test'], dataHome, { no_proxy: '127.0.0.1' })
      window.NODE_ENV = 'test'
      const [bundle] = (await import('../data/bundles')).getBundles()
      const id = await (await import('../clients/crc')).crc32_iscsi(bundle.authoritativeUri)
      writeFileSync(join(folder, `plated-test.zip_${id}`), bytes.subarray(0, half))
      sqlIn(dataHome, 'platewright.db', `INSERT INTO bundle_downloads VALUES ('${bundle.authoritativeUri}', 0)`)
      const url = new URL(bundle.authoritativeUri)
      server.serve(url.pathname, bytes)

      await page.main()
      const { RecipeDatabasesStore } = await import('../data/databases')
      await until('the bundle registered', () => RecipeDatabasesStore.secondaries.size === 1)
      expect(server.requests).toEqual([{ path: url.pathname, range: `bytes=${half}-` }])
      expect([...RecipeDatabasesStore.secondaries.values()][0]).toMatchObject({
        relative_path: 'plated-test.db',
        bundle_authoritative_uri: bundle.authoritativeUri,
      })
      await untilCardsWithPictures('the cards of both databases', 7)
    } finally {
      delete (window as { LADLEWISE_BUNDLE_HOST?: string }).LADLEWISE_BUNDLE_HOST
      await server.close()
    }
  })

  async function failedStart(args: string[], dataHome?: string) {
    const { page, called } = await startPage(args, dataHome)
    const failure = await failureOf(page.main())
    return { message: String((failure as Error)?.message ?? failure), called: called() }
  }

  it(
    'names the step that comes first in the start-up order when two fail at once, and runs none after it',
    PREPARING,
    async () => {
      const dataHome = dataHomeWith({ 'broken.db': 3 })
      sqlIn(dataHome, 'broken.db', 'DROP TABLE secondary_databases; DROP TABLE settings;')
      const { page, called } = await startPage(['--databasePath', 'broken.db'], dataHome)
      // The registry's failure is held until the settings' has arrived and what it set off has
      // run: the later step fails first.
      const headless = host!
      let settingsAnswered!: () => void
      const settingsEnded = new Promise<void>((resolve) => (settingsAnswered = resolve)).then(
        () => new Promise((resolve) => setTimeout(resolve, 0)),
      )
      const sqlOf = (args: unknown) => String((args as { sql?: unknown }).sql ?? '')
      ;(await import('../clients/bridge')).setTransport({
        send: (cmd, args) => {
          const answer = headless.send(cmd, args)
          if (/FROM settings/.test(sqlOf(args))) answer.then(settingsAnswered, settingsAnswered)
          return /FROM secondary_databases/.test(sqlOf(args)) ? answer.finally(() => settingsEnded) : answer
        },
        onEvent: (cb) => headless.onEvent(cb),
      })
      const failure = await failureOf(page.main())
      expect(String((failure as Error)?.message)).toMatch(/no such table: secondary_databases/)
      expect(document.querySelector('#app .startupFailure .message')?.textContent).toBe((failure as Error).message)
      expect(called()).toEqual(['connectPrimary', 'registryInit', 'settingsLoad'])
    },
  )

  it('stops at a command line the parser refuses and shows its report instead of the views', async () => {
    const { message, called } = await failedStart(['--bogus'])
    expect(message).toMatch(/^failed to parse arguments: error: unexpected argument '--bogus' found/)
    expect(called).toEqual([])
    expect(document.querySelector('#app .startupFailure .message')?.textContent).toBe(message)
    expect(document.querySelector('#app .startupFailure .databasePath')).toBeNull()
    expect(document.querySelector('#app .homepage')).toBeNull()
  })

  it('writes the help text to standard output and starts the window', async () => {
    const { page, called } = await startPage(['--help'])
    await page.main()
    expect(host!.stdoutText()).toMatch(/Usage: .*--databasePath <databasePath>/s)
    expect(called()).toEqual(['connectPrimary', 'registryInit', 'settingsLoad', 'mealplanLoad', 'downloadsInit'])
    expect(document.querySelector('#app .homepage')).not.toBeNull()
    await until('the first search to end', () => document.querySelector('.recipeCatalog .loading') === null)
  })

  it.each([
    ['in a folder that does not exist', () => '/nonexistent-folder/x.db', /unable to open database file/],
    [
      'that is no database',
      (home: string) => writeIn(home, 'junk.db', 'this is text, not a database, long enough for a header'),
      /file is not a database/,
    ],
    ['that is a folder', (home: string) => mkdirIn(home, 'folder.db'), /./],
  ])('stops at a main database %s and shows why, with its path', async (_case, make, reason) => {
    const dataHome = newDataHome()
    const path = make(dataHome)
    const { message, called } = await failedStart(['--databasePath', path], dataHome)
    expect(message).toMatch(reason)
    expect(called).toEqual(['connectPrimary'])
    expect(document.querySelector('#app .startupFailure .message')?.textContent).toBe(message)
    expect(document.querySelector('#app .startupFailure .databasePath')?.textContent).toBe(path)
    expect(document.querySelector('#app .homepage')).toBeNull()
  })

  it('hands a subcommand to command mode, which ends the process with its exit code; no view is mounted', async () => {
    const { page, called, dataHome } = await startPage(['register-database', '--database', 'x.db'])
    await page.main()
    const exit = await host!.exited
    expect(exit.code).toBe(1)
    expect(host!.stderr).toContain('Invalid name supplied: null.')
    // Only the command's own step ran: it opens the main database, nothing else of the start-up.
    expect(called()).toEqual(['connectPrimary'])
    expect(existsSync(join(dataHome, APP_FOLDER, 'platewright.db'))).toBe(true)
    expect(document.getElementById('app')!.innerHTML).toBe('')
  })

  it('keeps the default database name for an empty value and leaves NODE_ENV unset', PREPARING, async () => {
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
    await untilCardsWithPictures('the cards of the registered database', 12)
    const databases = [...document.querySelectorAll<HTMLElement>('.recipeCard')].map((c) => c.dataset.iddatabase)
    expect(new Set(databases)).toEqual(new Set(['1']))
  })
})

describe('a main database that refuses writes', () => {
  it(
    'says so when the meal plan or a setting cannot be saved, and shows the stored setting again',
    PREPARING,
    async () => {
      const dataHome = dataHomeWith({ 'refusing.db': 5 })
      const refuse = (table: string) =>
        `CREATE TRIGGER refuse_${table} BEFORE INSERT ON ${table} BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END;`
      sqlIn(dataHome, 'refusing.db', refuse('simple_objects') + refuse('settings'))
      const { page } = await startPage(['--databasePath', 'refusing.db'], dataHome)
      await page.main()
      await untilCardsWithPictures('the first page of cards', 5)
      const { MealplanStore } = await import('../data/mealplan')
      const messages = () => [...document.querySelectorAll('.el-message--error')].map((m) => m.textContent?.trim())

      await MealplanStore.chooseRecipeById(0, 1)
      await until('the meal plan failure', () =>
        messages().some((m) => /^The meal plan could not be saved: .*readonly/.test(m ?? '')),
      )
      await until('the sidebar note', () => document.querySelector('.mealplanSidebar .notSaved') !== null)
      await until('the note on standard error', () => /meal plan: could not save: .*readonly/.test(host!.stderr))

      document.querySelector<HTMLElement>('.mainBar .toggleSettings')!.click()
      const { SettingsStore } = await import('../data/settings')
      await until(
        'the settings page',
        () => document.querySelector('.settingsPage input[name=delivery_zipcode]') !== null,
      )
      const input = () => document.querySelector<HTMLInputElement>('.settingsPage input[name=delivery_zipcode]')!
      input().value = '94110'
      input().dispatchEvent(new Event('change'))
      await until('the setting failure', () =>
        messages().some((m) => /^The setting could not be saved: .*readonly/.test(m ?? '')),
      )
      expect(SettingsStore.settingValues.has('delivery_zipcode')).toBe(false)
      await until('the stored value shown again', () => input().value === '')
    },
  )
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
