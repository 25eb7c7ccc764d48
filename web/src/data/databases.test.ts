import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { beforeAll, describe, expect, test, vi } from 'vitest'
import { type Database } from '../clients/database'
import { perRecipeIndexStatement } from '../testing/perRecipeIndex'
import { EDGE_RECIPES, generateRecipeDatabase } from '../testing/recipeDatabases'
import { setTransport } from '../clients/bridge'
import { startHeadless } from '../testing/headless'
import { useHeadless } from '../testing/useHeadless'
import { ConnectionsClass, PathProviderClass } from './connections'
import { RecipeDatabasesStoreClass } from './databases'
import { SimpleObjectsStore } from './simpleObjects'
import { newRecipe, openTestStores } from './storeFixture'

const headless = useHeadless()

// Holds a file's lock as another program would, until the answered
// function lets go.
async function lockFile(file: string): Promise<() => Promise<void>> {
  const child = spawn('sqlite3', [file], { stdio: ['pipe', 'pipe', 'inherit'] })
  child.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n")
  await new Promise<void>((resolve) => child.stdout.on('data', (d) => String(d).includes('held') && resolve()))
  return () => {
    child.stdin.end('ROLLBACK;\n')
    return new Promise((resolve) => child.on('exit', () => resolve()))
  }
}

// Whether a statement of someone else holds the file's write lock.
function writeLocked(file: string): boolean {
  try {
    execFileSync('sqlite3', [file, 'BEGIN IMMEDIATE; ROLLBACK;'], { stdio: 'pipe' })
    return false
  } catch {
    return true
  }
}
const folder = mkdtempSync(join(tmpdir(), 'lw-registry-'))
const generated = join(folder, 'bundle.db')
const RECIPES = 300

let files = 0
async function freshStore(
  main = join(folder, `main-${++files}.db`),
): Promise<{ store: RecipeDatabasesStoreClass; db: Database }> {
  const paths = new PathProviderClass()
  paths.databaseName = main
  const connections = new ConnectionsClass(paths)
  await connections.connectPrimary()
  const store = new RecipeDatabasesStoreClass(connections)
  await store.init()
  return { store, db: connections.primary! }
}

async function indexRows(db: Database, iddatabase: number) {
  return db.fetch(
    'SELECT idrecipe, name, recipe_text, ingredients FROM recipes_index WHERE iddatabase = ? ORDER BY rowid',
    [iddatabase],
  )
}

async function counts(db: Database) {
  const [row] = await db.fetch(
    'SELECT (SELECT count(*) FROM secondary_databases) AS registered, (SELECT count(*) FROM recipes_index) AS indexed',
  )
  return row
}

beforeAll(async () => {
  await generateRecipeDatabase(generated, {
    recipes: RECIPES,
    edgeCases: true,
    steps: [0, 8],
    ingredients: [0, 12],
    tips: [0, 4],
    tools: [0, 3],
  })
})

describe('registration', () => {
  test("a registered database's recipes are found in the index under its new id", async () => {
    const { store, db } = await freshStore()
    expect(store.secondaries.size).toBe(0)
    await store.register({
      name: 'Bundle',
      description: 'Generated',
      relative_path: generated,
      bundle_authoritative_uri: 'https://example.test/b',
    })

    const [row] = [...store.secondaries.values()]
    expect(row).toEqual({
      iddatabase: 1,
      name: 'Bundle',
      description: 'Generated',
      relative_path: generated,
      bundle_authoritative_uri: 'https://example.test/b',
    })
    const rows = await indexRows(db, 1)
    expect(rows).toHaveLength(RECIPES)

    const bareRow = rows.find((r) => r.idrecipe === EDGE_RECIPES.bare)!
    expect(bareRow.recipe_text).toMatch(/^with .+\. {4}$/)
    expect(bareRow.ingredients).toBeNull()

    const found = await db.fetch(
      "SELECT idrecipe, iddatabase FROM recipes_index WHERE recipes_index MATCH 'quokkaberry'",
    )
    expect(found).toEqual([{ idrecipe: EDGE_RECIPES.nullSubtitle, iddatabase: 1 }])
    const bySubtitle = await db.fetch("SELECT idrecipe FROM recipes_index WHERE recipes_index MATCH 'wombatfruit'")
    expect(bySubtitle).toEqual([{ idrecipe: EDGE_RECIPES.nullDescription }])
  })

  test('the build gives the rows of the per-recipe statement', async () => {
    const { store, db } = await freshStore()
    await store.register({ name: 'Bundle', description: null, relative_path: generated })
    await db.execute('ATTACH DATABASE ? AS secondary', [generated])
    await db.execute(perRecipeIndexStatement(99))
    await db.execute("DETACH DATABASE 'secondary'")
    const built = await indexRows(db, 1)
    expect(built).toEqual(await indexRows(db, 99))
    // The generated recipes do exercise the awkward cases.
    expect(built.filter((r) => r.ingredients === null).length).toBeGreaterThan(1)
    expect(built.find((r) => r.idrecipe === EDGE_RECIPES.repeats)!.recipe_text).toContain('Taste as you go.')
  })

  test('a bare file name is attached from the application-data folder', async () => {
    const { store, db } = await freshStore()
    const appData = join(headless.host.dataHome, 'com.ladlewise.desktop')
    await generateRecipeDatabase(join(appData, 'small.db'), { recipes: 3 })
    await store.register({ name: 'Small', description: null, relative_path: 'small.db' })
    expect(await indexRows(db, 1)).toHaveLength(3)
  })

  test('the same file twice is refused, and the first registration stays', async () => {
    const { store, db } = await freshStore()
    await store.register({ name: 'Bundle', description: null, relative_path: generated })
    await expect(store.register({ name: 'Again', description: null, relative_path: generated })).rejects.toThrow(
      /UNIQUE/,
    )
    expect(await counts(db)).toEqual({ registered: 1, indexed: RECIPES })
    expect([...store.secondaries.keys()]).toEqual([1])
  })

  test('a failed build leaves nothing behind, and a retry succeeds', async () => {
    const { store, db } = await freshStore()
    const missingFolder = join(folder, 'later', 'bundle.db')
    await expect(store.register({ name: 'Later', description: null, relative_path: missingFolder })).rejects.toThrow()
    const notRecipes = join(folder, 'not-recipes.db')
    writeFileSync(notRecipes, '')
    await expect(store.register({ name: 'Empty', description: null, relative_path: notRecipes })).rejects.toThrow(
      'not-recipes.db is not a recipe database: it has no images table',
    )
    expect(await counts(db)).toEqual({ registered: 0, indexed: 0 })
    expect(store.secondaries.size).toBe(0)

    mkdirSync(join(folder, 'later'))
    await generateRecipeDatabase(missingFolder, { recipes: 5 })
    await generateRecipeDatabase(notRecipes, { recipes: 2 })
    await store.register({ name: 'Later', description: null, relative_path: missingFolder })
    await store.register({ name: 'Empty', description: null, relative_path: notRecipes })
    expect(await counts(db)).toEqual({ registered: 2, indexed: 7 })
    // Nothing is left attached after the failures.
    expect(await db.fetch("SELECT name FROM pragma_database_list WHERE name = 'secondary'")).toEqual([])
  })

  test('registrations started together all complete', async () => {
    const { store, db } = await freshStore()
    const paths = [join(folder, 'together-1.db'), join(folder, 'together-2.db'), join(folder, 'together-3.db')]
    await Promise.all(paths.map((path, i) => generateRecipeDatabase(path, { recipes: 10 + i })))
    await Promise.all(paths.map((path, i) => store.register({ name: `T${i}`, description: null, relative_path: path })))
    expect(await counts(db)).toEqual({ registered: 3, indexed: 33 })
    expect([...store.secondaries.values()].map((r) => r.name).sort()).toEqual(['T0', 'T1', 'T2'])
  })

  test('a kill during the index build leaves neither the registry row nor index rows', async () => {
    const main = join(folder, 'killed.db')
    const host = startHeadless()
    setTransport({
      send: (cmd, args) => {
        if (!String((args as { sql?: string }).sql).includes('INSERT INTO recipes_index')) return host.send(cmd, args)
        // Killed while the build waits to read the bundle, which another
        // program has locked: inside the registration's transaction.
        return (async () => {
          const release = await lockFile(generated)
          const answer = host.send(cmd, args)
          // It fails with the kill, before the caller gets to it.
          answer.catch(() => undefined)
          await vi.waitFor(() => expect(writeLocked(main)).toBe(true), { timeout: 60000, interval: 5 })
          await host.kill()
          await release()
          return answer
        })()
      },
      onEvent: (cb) => host.onEvent(cb),
    })
    try {
      const { store } = await freshStore(main)
      await expect(store.register({ name: 'Bundle', description: null, relative_path: generated })).rejects.toThrow()
    } finally {
      setTransport(headless.host)
      await host.exited
    }
    const { store, db } = await freshStore(main)
    expect(await counts(db)).toEqual({ registered: 0, indexed: 0 })
    await store.register({ name: 'Bundle', description: null, relative_path: generated })
    expect(await counts(db)).toEqual({ registered: 1, indexed: RECIPES })
  })

  test('registering a file again takes out its registry row left without index rows; an empty database keeps its row', async () => {
    const { db } = await freshStore(join(folder, 'half.db'))
    const empty = join(folder, 'no-recipes.db')
    await generateRecipeDatabase(empty, { recipes: 0 })
    await db.execute('INSERT INTO secondary_databases (name, relative_path) VALUES (?, ?), (?, ?), (?, ?)', [
      'Half',
      generated,
      'Empty',
      empty,
      'Gone',
      join(folder, 'gone-away.db'),
    ])
    const since = headless.host.stderr.length
    const { store } = await freshStore(join(folder, 'half.db'))
    await store.register({ name: 'Bundle', description: null, relative_path: generated })
    await vi.waitFor(() => expect(headless.host.stderr.slice(since)).toMatch(/removed registration/), {
      timeout: 60000,
      interval: 20,
    })
    expect(headless.host.stderr.slice(since)).toMatch(/removed registration 1 .*bundle\.db/)
    expect([...store.secondaries.values()].map((r) => r.name)).toEqual(['Empty', 'Gone', 'Bundle'])
    expect(await counts(db)).toEqual({ registered: 3, indexed: RECIPES })
    for (const path of [empty, join(folder, 'gone-away.db')])
      await expect(store.register({ name: 'Again', description: null, relative_path: path })).rejects.toThrow()
    expect(await counts(db)).toEqual({ registered: 3, indexed: RECIPES })
  })

  // Each file is checked as it is: nothing is written into it, nothing registered.
  test.each([
    ['an empty file', null, 'it has no images table'],
    ['another schema', 'CREATE TABLE notes (body TEXT);', 'it has no images table'],
    [
      'recipes as a slow view',
      'DROP TABLE recipe_steps; CREATE VIEW recipe_steps AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 100000000) SELECT 1 AS idrecipe, 1 AS position, NULL AS short_desc, i AS long_desc, NULL AS idimage FROM n;',
      'recipe_steps is a view, not a table',
    ],
    ['no schema versions recorded', 'DELETE FROM _sqlx_migrations;', 'its recorded schema versions are []'],
    [
      'a later schema version',
      "INSERT INTO _sqlx_migrations VALUES (9, 'later', 0, TRUE, x'00', 1);",
      'its recorded schema versions are [1,2,3,4,5,6,7,8,9]',
    ],
    // A few hundred kilobytes that would put 20 MB per recipe into the main database.
    [
      'a generated recipe name',
      "DROP TABLE recipes; CREATE TABLE recipes (idrecipe INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT GENERATED ALWAYS AS (printf('%.*c', 20000000, 'x')) VIRTUAL, subtitle TEXT, description TEXT, estimated_time_max INTEGER, estimated_time_min INTEGER, calories INTEGER, thumbnail INTEGER, imported_path TEXT NULL); INSERT INTO recipes (idrecipe) VALUES (1), (2), (3);",
      'recipes.name is a generated column',
    ],
    [
      'a column the schema does not have',
      'ALTER TABLE recipe_steps ADD COLUMN extra TEXT;',
      'recipe_steps has the column extra, which the recipe schema does not have',
    ],
    ['a column the schema has missing', 'ALTER TABLE recipe_tips DROP COLUMN tip;', 'recipe_tips lacks the column tip'],
    // One long ingredient name, named again and again: a small file, a large index text.
    [
      'one recipe over its index text bound',
      "INSERT INTO ingredients (name) VALUES (printf('%.*c', 100000, 'y')); INSERT INTO recipe_ingredients (idrecipe, idingredient) SELECT 2, (SELECT max(idingredient) FROM ingredients) FROM (VALUES (1), (2), (3));",
      /its recipe 2 would put 3\d{5} bytes of text into the search index, and one recipe may put at most 262144$/,
    ],
    // Its name, description and the 7 bytes that separate them and its empty lists: one byte past.
    [
      'one recipe one byte over its index text bound',
      "INSERT INTO recipes (name, description) VALUES ('x', printf('%.*c', 262138, 'd'));",
      'its recipe 4 would put 262145 bytes of text into the search index, and one recipe may put at most 262144',
    ],
    [
      'recipes over twice the file together',
      "INSERT INTO recipes (name) SELECT 'more' FROM (VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9), (10)); INSERT INTO ingredients (name) VALUES (printf('%.*c', 80000, 'y')); INSERT INTO recipe_ingredients (idrecipe, idingredient) SELECT idrecipe, (SELECT max(idingredient) FROM ingredients) FROM recipes, (VALUES (1), (2), (3));",
      /its recipes would put 3\d{6} bytes of text into the search index, more than 2 times the file's \d+ bytes$/,
    ],
  ])('%s is refused before anything is written', async (_case, change, why) => {
    const { store, db } = await freshStore()
    const file = join(folder, `refused-${++files}.db`)
    if (change === null) writeFileSync(file, '')
    else if (change.startsWith('CREATE TABLE notes')) execFileSync('sqlite3', [file, change])
    else {
      await generateRecipeDatabase(file, { recipes: 3 })
      execFileSync('sqlite3', [file, change])
    }
    const before = readFileSync(file)
    const refused = `${file} is not a recipe database: `
    const message = await store.register({ name: 'Odd', description: null, relative_path: file }).then(
      () => 'registered',
      (e: Error) => e.message,
    )
    expect(message.slice(0, refused.length)).toBe(refused)
    if (typeof why === 'string') expect(message.slice(refused.length)).toBe(why)
    else expect(message.slice(refused.length)).toMatch(why)
    expect(readFileSync(file).equals(before)).toBe(true)
    expect(await counts(db)).toEqual({ registered: 0, indexed: 0 })
  })

  test('a recipe at its index text bound is registered', async () => {
    const { store, db } = await freshStore()
    const file = join(folder, `at-the-bound-${++files}.db`)
    await generateRecipeDatabase(file, { recipes: RECIPES })
    execFileSync('sqlite3', [
      file,
      "INSERT INTO recipes (name, description) VALUES ('x', printf('%.*c', 262137, 'd'));",
    ])
    await store.register({ name: 'At the bound', description: null, relative_path: file })
    expect(await counts(db)).toEqual({ registered: 1, indexed: RECIPES + 1 })
  })

  // Plain tables the checks allow, yet slow to read: each case's statement needs far longer
  // than its limit, the statements before it far less.
  test.each([
    [
      // Millions of distinct words of step text, within the bounds on index text.
      'the index build',
      /INSERT INTO recipes_index/,
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 240)
INSERT INTO recipes (name) SELECT 'many words ' || i FROM n;
INSERT INTO recipe_steps (idrecipe, position, long_desc)
SELECT idrecipe, 0, replace(replace(replace(hex(randomblob(20000)), 'A', ' '), 'B', ' '), 'C', ' ') FROM recipes;`,
      500,
    ],
    [
      // A million schema records that are no migration.
      'the schema check',
      /_sqlx_migrations WHERE success/,
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 1000000)
INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) SELECT 100 + i, 'more', FALSE, x'00', 0 FROM n;`,
      50,
    ],
  ])(
    'a file that %s cannot read within the time limit is refused and nothing registered, while the meal plan is saved',
    async (_case, slow, change, limitMs) => {
      const paths = new PathProviderClass()
      paths.databaseName = join(folder, `main-${++files}.db`)
      const connections = new ConnectionsClass(paths)
      await connections.connectPrimary()
      const store = new RecipeDatabasesStoreClass(connections, limitMs)
      await store.init()
      const db = connections.primary!
      const plans = new SimpleObjectsStore(connections)
      const file = join(folder, `slow-${++files}.db`)
      await generateRecipeDatabase(file, { recipes: 3 })
      execFileSync('sqlite3', [file, change])
      // The meal plan is saved once the slow statement has gone to the host, so it waits behind it.
      let sent: () => void = () => undefined
      const slowSent = new Promise<void>((resolve) => (sent = resolve))
      setTransport({
        send: (cmd, args) => {
          const answer = headless.host.send(cmd, args)
          if (slow.test(String((args as { sql?: unknown }).sql))) sent()
          return answer
        },
        onEvent: (cb) => headless.host.onEvent(cb),
      })
      try {
        const registering = store.register({ name: 'Slow', description: null, relative_path: file })
        registering.catch(() => undefined)
        await Promise.race([slowSent, registering.catch(() => undefined)])
        await plans.put({ idobject: 'mealplan', days: ['soup'] })
        await expect(registering).rejects.toThrow(
          `${file} is not a recipe database: it could not be read within ${limitMs / 1000} s`,
        )
      } finally {
        setTransport(headless.host)
      }
      expect(await counts(db)).toEqual({ registered: 0, indexed: 0 })
      expect(store.secondaries.size).toBe(0)
      expect(await plans.get('mealplan')).toEqual({ idobject: 'mealplan', days: ['soup'] })
      // The connection is as it was: the next registration, with the usual limit, builds in full.
      await new RecipeDatabasesStoreClass(connections).register({
        name: 'Bundle',
        description: null,
        relative_path: generated,
      })
      expect(await counts(db)).toEqual({ registered: 1, indexed: RECIPES })
    },
  )

  // The index rows are there once the registration's text has committed, the registry row in
  // the page's list only once it is read again: a page read in between is taken here.
  test('a catalogue page read while a registration ends leaves the new database out until the registry has its row', async () => {
    const s = await openTestStores()
    await s.recipes.add(newRecipe('Main soup'))
    let between: Promise<string[]> | undefined
    setTransport({
      send: (cmd, args) => {
        if (between !== undefined || (args as { sql?: unknown }).sql !== 'SELECT * FROM secondary_databases')
          return headless.host.send(cmd, args)
        // The registry's reading again goes out once the page has been read.
        between = s.recipes.reset([], 400).then((recipes) => recipes.map((r) => `${r.iddatabase}.${r.name}`))
        return between.catch(() => undefined).then(() => headless.host.send(cmd, args))
      },
      onEvent: (cb) => headless.host.onEvent(cb),
    })
    try {
      await s.registry.register({ name: 'Bundle', description: null, relative_path: generated })
    } finally {
      setTransport(headless.host)
    }
    expect(await between).toEqual(['0.Main soup'])
    await s.recipes.reset([], 400)
    expect(s.recipes.recipes.filter((r) => r.iddatabase === 1)).toHaveLength(RECIPES)
  })

  test('unregister removes the index rows and the registry row', async () => {
    const { store, db } = await freshStore()
    await store.register({ name: 'Bundle', description: null, relative_path: generated })
    await store.unregister(store.secondaries.get(1)!)
    expect(await counts(db)).toEqual({ registered: 0, indexed: 0 })
  })
})
