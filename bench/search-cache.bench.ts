// The search cache at the million-recipe rung through the headless host, on the
// main database the registration benchmark leaves ("registered.db" in
// $LW_BENCH_DATA/million; run that first): the time to build the cache from
// nothing, its size, and the first page and the pages at offsets 24 and 960 of
// "c" and "ch" from the cache beside the full-text statement in the sqlite3 tool.
// Prints the figures; asserts nothing about speed.
import { spawnSync } from 'node:child_process'
import { existsSync, rmSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { test } from 'vitest'
import { searchCacheOf } from '../web/src/data/searchCache'
import { openTestStores } from '../web/src/data/storeFixture'
import { useHeadless } from '../web/src/testing/useHeadless'
import { dataFolder } from './million.mjs'

const RUNS = 5
const median = (a: number[]) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)]

useHeadless()

test('search cache at the million-recipe rung', async () => {
  const main = join(dataFolder(), 'registered.db')
  if (!existsSync(main)) throw new Error(`${main} is missing: run the registration benchmark first`)
  for (const suffix of ['-search', '-search-journal']) rmSync(main + suffix, { force: true })
  const s = await openTestStores(main)
  const db = s.connections.primary!
  const cache = searchCacheOf(db)
  const [{ rows }] = await db.fetch<{ rows: number }>('SELECT count(*) AS rows FROM recipes_index_docsize')
  let t = performance.now()
  await cache.build()
  const built = performance.now() - t
  const mib = statSync(`${main}-search`).size / 2 ** 20
  const [{ letters }] = await db.fetch<{ letters: number }>(
    'SELECT count(DISTINCT prefix) AS letters FROM search_cache.search_groups WHERE length(prefix) = 1',
  )
  console.log(
    `search cache of ${rows} index rows: built in ${(built / 1000).toFixed(1)} s (${((rows / built) * 1000).toFixed(0)} rows/s), ` +
      `${mib.toFixed(0)} MiB, ${((mib / rows) * 100000 / letters).toFixed(2)} MiB per 100,000 recipes per first character (${letters} of them)`,
  )
  for (const prefix of ['c', 'ch'])
    for (const offset of [0, 24, 960]) {
      const cached: number[] = []
      for (let i = 0; i < RUNS; i++) {
        t = performance.now()
        const page = await cache.page(prefix, 24, offset, [])
        cached.push(performance.now() - t)
        if (!page) throw new Error(`no page from the cache for ${prefix}`)
      }
      const tool: number[] = []
      for (let i = 0; i < (offset === 0 ? 3 : 1); i++) {
        t = performance.now()
        const run = spawnSync('sqlite3', [main, `SELECT idrecipe, iddatabase FROM recipes_index WHERE recipes_index MATCH '${prefix}*' ORDER BY rank, rowid LIMIT 24 OFFSET ${offset}`], { encoding: 'utf8' })
        tool.push(performance.now() - t)
        if (run.status !== 0) throw new Error(run.stderr)
      }
      // The first page of a prefix ranks its groups; the later ones read the ranking.
      console.log(`  "${prefix}" at offset ${offset}: cache ${median(cached).toFixed(1)} ms (host, median of ${RUNS}; the first ${cached[0].toFixed(1)} ms); the full-text statement in the sqlite3 tool ${median(tool).toFixed(0)} ms`)
    }
}, 3600000)
