// A fetch of recipe-like rows (one 30 kB picture in 1 row of 10) through the
// headless host, against the same query in the sqlite3 tool writing JSON.
// Prints the times, their ratio and the time per row for growing row counts;
// it asserts nothing about speed.
import { spawnSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, test } from 'vitest'
import { Database } from '../web/src/clients/database'
import { useHeadless } from '../web/src/testing/useHeadless'

const SIZES = [2500, 5000, 10000, 20000]
const RUNS = 5
const QUERY =
  'SELECT idrecipe, name, subtitle, description, time_min, time_max, calories, picture FROM recipes ORDER BY idrecipe'

const headless = useHeadless()
const folder = mkdtempSync(join(tmpdir(), 'lw-fetch-bench-'))

afterAll(() => rmSync(folder, { recursive: true, force: true }))

function makeFile(rows: number): string {
  const file = join(folder, `recipes-${rows}.db`)
  const script = `
CREATE TABLE recipes (idrecipe INTEGER PRIMARY KEY, name TEXT, subtitle TEXT, description TEXT,
  time_min INTEGER, time_max INTEGER, calories REAL, picture BLOB);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${rows})
INSERT INTO recipes SELECT i, 'Recipe number ' || i, 'with a "subtitle" of its own',
  printf('%.*c', 300, 'd') || ' and é, ü, 🍲', 20 + i % 30, 40 + i % 30, 350.5 + i % 400,
  CASE WHEN i % 10 = 0 THEN randomblob(30000) END FROM n;`
  const made = spawnSync('sqlite3', [file], { input: script })
  if (made.status !== 0) throw new Error(`sqlite3 failed: ${made.stderr}`)
  return file
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b)
  return s[Math.floor(s.length / 2)]
}

async function timed(work: () => Promise<unknown> | unknown): Promise<number> {
  const t0 = performance.now()
  await work()
  return performance.now() - t0
}

test('database fetch', async () => {
  const lines = ['fetch of recipe-like rows: headless host vs the sqlite3 tool (.mode json), median of ' + RUNS]
  for (const rows of SIZES) {
    const file = makeFile(rows)
    const db = await Database.load(`sqlite:${file}`)
    const dbid = db.handle
    await db.fetch(QUERY) // warms the file cache and the prepared statement
    const tool: number[] = []
    const bridge: number[] = []
    const client: number[] = []
    for (let run = 0; run < RUNS; run++) {
      tool.push(
        await timed(() => {
          const r = spawnSync('sqlite3', [file, '.mode json', QUERY], { maxBuffer: 1 << 30 })
          if (r.status !== 0) throw new Error(`sqlite3 failed: ${r.stderr}`)
        }),
      )
      bridge.push(await timed(() => headless.host.send('plugin:database|fetch', { dbid, sql: QUERY, placeholders: [] })))
      client.push(await timed(() => db.fetch(QUERY)))
    }
    const [t, b, c] = [median(tool), median(bridge), median(client)]
    lines.push(
      `  ${rows.toLocaleString('en').padStart(6)} rows: sqlite3 ${t.toFixed(0)} ms, headless ${b.toFixed(0)} ms ` +
        `(ratio ${(b / t).toFixed(2)}, ${((b * 1000) / rows).toFixed(1)} µs per row), ` +
        `with the Database client's bytes ${c.toFixed(0)} ms (ratio ${(c / t).toFixed(2)})`,
    )
    await db.close()
    rmSync(file, { force: true })
  }
  console.log(lines.join('\n'))
})
