// Registration at the million-recipe rung through the headless host: the 20
// bundle databases of 50,000 recipes (bench/million.mjs; the missing ones are
// generated first, which takes minutes) registered one after another into a fresh
// main database. Prints each bundle's time, the total against its goal, the
// last bundle's time against the first's (flat when the index's size costs
// nothing), and the sqlite3 tool's time for each bundle's statement, the
// floor, run in turn with the host's (the registration's statements without
// the search cache's), and the search cache's growth after each registration
// (its build steps, awaited before the next). Leaves the registered main database in the data folder
// ("registered.db", its search cache beside it) for the window benchmarks'
// million rung.
// Asserts nothing about speed.
import { spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, test } from 'vitest'
import { ConnectionsClass, PathProviderClass } from '../web/src/data/connections'
import { RecipeDatabasesStoreClass } from '../web/src/data/databases'
import { useHeadless } from '../web/src/testing/useHeadless'
import { generateRecipeDatabase } from '../web/src/testing/recipeDatabases'
import { BEFORE_INDEX_CHANGE, afterIndexChange, searchCacheOf } from '../web/src/data/searchCache'
import { BUNDLE_RECIPES, bundleFiles, dataFolder } from './million.mjs'

const GOAL_SECONDS = 100

useHeadless()
const folder = mkdtempSync(join(tmpdir(), 'lw-registration-bench-'))
afterAll(() => rmSync(folder, { recursive: true, force: true }))

test('registration of the million-recipe rung', async () => {
  const files = bundleFiles()
  mkdirSync(dataFolder(), { recursive: true })
  for (const [i, file] of files.entries()) {
    if (existsSync(file)) continue
    // Renamed when complete, so a run stopped midway leaves no half file.
    await generateRecipeDatabase(`${file}.partial`, { recipes: BUNDLE_RECIPES, seed: i + 1 })
    renameSync(`${file}.partial`, file)
  }
  const paths = new PathProviderClass()
  paths.databaseName = join(folder, 'main.db')
  const connections = new ConnectionsClass(paths)
  await connections.connectPrimary()
  const registry = new RecipeDatabasesStoreClass(connections)
  await registry.init()
  // An empty main database for the floor's run.
  const floorFile = join(folder, 'floor.db')
  for (const suffix of ['', '-wal']) if (existsSync(paths.databaseName + suffix)) copyFileSync(paths.databaseName + suffix, floorFile + suffix)

  // The floor: the same INSERT the store sends for the first bundle, in the sqlite3 tool.
  const sent: string[] = []
  const db = connections.primary!
  const execute = db.execute.bind(db)
  db.execute = (sql, values) => (sent.push(sql), execute(sql, values))

  // The floor's main database grows as the host's does: each bundle's
  // statement runs in the sqlite3 tool right after the host registered it.
  const floorRun = (file: string, build: string, i: number) => {
    const script = join(folder, 'floor.sql')
    writeFileSync(
      script,
      `ATTACH '${file}' AS secondary;\n` +
        build.replace('?, ?, ?, ?', `'floor ${i}', NULL, 'floor ${i}', NULL`) + '\nDETACH secondary;\n',
    )
    const t0 = performance.now()
    const run = spawnSync('sqlite3', ['-bail', floorFile, `.read ${script}`], { encoding: 'utf8' })
    if (run.status !== 0) throw new Error(`sqlite3 failed: ${run.stderr}`)
    return performance.now() - t0
  }
  const times: number[] = []
  const floors: number[] = []
  // The search cache's growth after each registration, until it describes the index again.
  const growths: number[] = []
  for (const [i, file] of files.entries()) {
    sent.length = 0
    const t0 = performance.now()
    await registry.register({ name: `bundle ${i + 1}`, description: null, relative_path: file })
    times.push(performance.now() - t0)
    const t1 = performance.now()
    await searchCacheOf(db).build()
    growths.push(performance.now() - t1)
    // The floor is the registration's own statements, without the search cache's.
    const build = sent.find((sql) => sql.includes('INSERT INTO recipes_index'))!
    floors.push(floorRun(file, build.replace(BEFORE_INDEX_CHANGE, '').replace(afterIndexChange(), ''), i + 1))
    console.log(
      `  bundle ${i + 1}: ${(times[i] / 1000).toFixed(2)} s, sqlite3 ${(floors[i] / 1000).toFixed(2)} s, ratio ${(times[i] / floors[i]).toFixed(2)}; ` +
        `the search cache's growth after it ${(growths[i] / 1000).toFixed(2)} s`,
    )
  }
  await connections.primary!.execute('PRAGMA wal_checkpoint(TRUNCATE)')
  copyFileSync(paths.databaseName, join(dataFolder(), 'registered.db'))
  // The search cache the registrations built, for the window benchmarks too.
  const cache = `${paths.databaseName}-search`
  if (existsSync(cache)) copyFileSync(cache, join(dataFolder(), 'registered.db-search'))
  else rmSync(join(dataFolder(), 'registered.db-search'), { force: true })

  const sum = (a: number[]) => a.reduce((x, y) => x + y, 0) / 1000
  const [total, floor, growth] = [sum(times), sum(floors), sum(growths)]
  const last = times.length - 1
  console.log(
    [
      `registration of ${files.length} bundles of 50,000 recipes (headless host; sqlite3 tool on the same statements)`,
      `  total: ${total.toFixed(1)} s, floor ${floor.toFixed(1)} s, ratio ${(total / floor).toFixed(2)} (goal total <= ${GOAL_SECONDS} s)`,
      `  the search cache's growth after them: ${growth.toFixed(1)} s, ${(growth / total).toFixed(2)} of the registrations' time; the last bundle's ${(growths[last] / 1000).toFixed(2)} s against the first's ${(growths[0] / 1000).toFixed(2)} s`,
      `  last bundle against the first: ${(times[last] / 1000).toFixed(2)} s, floor ${(times[0] / 1000).toFixed(2)} s, ratio ${(times[last] / times[0]).toFixed(2)} (goal flat: 1)`,
      `  last bundle against sqlite3's last: ${(times[last] / 1000).toFixed(2)} s, floor ${(floors[last] / 1000).toFixed(2)} s, ratio ${(times[last] / floors[last]).toFixed(2)} (goal flat: as the first's ${(times[0] / floors[0]).toFixed(2)})`,
    ].join('\n'),
  )
})
