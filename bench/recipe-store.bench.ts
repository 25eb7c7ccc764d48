// Pages of the recipe store through the headless host, with 100,000 recipes in one
// registered database and 5,000 in each of 20 more: the time of a page against the
// time the sqlite3 tool takes for the very statements the store sent, and the number
// of bridge requests a page costs. Prints the figures; it asserts nothing about speed.
import { spawnSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, test } from 'vitest'
import { setTransport, type Transport } from '../web/src/clients/bridge'
import { RecipesStoreClass } from '../web/src/data/recipes'
import { tokenizeSearchQuery } from '../web/src/data/search'
import { openTestStores, type TestStores } from '../web/src/data/storeFixture'
import { type HeadlessHost, startHeadless } from '../web/src/testing/headless'
import { generateRecipeDatabase } from '../web/src/testing/recipeDatabases'

const LARGE = 100_000
const SMALL = 5_000
const SMALL_COUNT = 20
const RUNS = 5
const PAGE = 24

interface Request {
  cmd: string
  args: { dbid?: number; sql?: string; connstr?: string }
}

/** The host's transport, keeping the requests of the current measurement. */
class Recorder implements Transport {
  requests: Request[] = []
  readonly files = new Map<number, string>()
  constructor(private readonly host: HeadlessHost) {}
  async send(cmd: string, args: unknown): Promise<unknown> {
    const request = { cmd, args } as Request
    this.requests.push(request)
    const answer = await this.host.send(cmd, args)
    // A registered database's text asks for an existing file ("?mode=rw"); the file is the rest.
    if (cmd === 'plugin:database|load')
      this.files.set(answer as number, request.args.connstr!.replace(/^sqlite:/, '').replace(/\?mode=rw$/, ''))
    return answer
  }
  onEvent(cb: (handler: number, event: unknown) => void): void {
    this.host.onEvent(cb)
  }
}

let host: HeadlessHost
let recorder: Recorder
let stores: TestStores
const folder = mkdtempSync(join(tmpdir(), 'lw-recipe-bench-'))

beforeAll(async () => {
  host = startHeadless()
  recorder = new Recorder(host)
  setTransport(recorder)
  stores = await openTestStores(join(folder, 'main.db'))
  const sizes = [LARGE, ...Array<number>(SMALL_COUNT).fill(SMALL)]
  for (const [i, recipes] of sizes.entries()) {
    const path = join(folder, `bundle-${i}.db`)
    await generateRecipeDatabase(path, { recipes, seed: i + 1 })
    await stores.registry.register({ name: `bundle ${i}`, description: null, relative_path: path })
  }
})

afterAll(async () => {
  await host.close()
  rmSync(folder, { recursive: true, force: true })
})

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

function runSqlite(file: string, script: string): number {
  const path = join(folder, 'statements.sql')
  writeFileSync(path, `.output /dev/null\n${script}`)
  const t0 = performance.now()
  const run = spawnSync('sqlite3', ['-bail', file, `.read ${path}`], { encoding: 'utf8' })
  const elapsed = performance.now() - t0
  if (run.status !== 0) throw new Error(`sqlite3 failed on ${file}: ${run.stderr}`)
  return elapsed
}

/** The sqlite3 tool's time for the statements of one page, database by database. */
function rawTime(requests: Request[]): { search: number; reads: number } {
  const byDb = new Map<number, { search: string[]; reads: string[] }>()
  for (const { cmd, args } of requests) {
    if (cmd !== 'plugin:database|fetch' || args.dbid === undefined || !args.sql) continue
    const statements = byDb.get(args.dbid) ?? { search: [], reads: [] }
    statements[args.sql.includes('FROM recipes_index') ? 'search' : 'reads'].push(`${args.sql};`)
    byDb.set(args.dbid, statements)
  }
  const total = { search: 0, reads: 0 }
  for (const [dbid, statements] of byDb) {
    const file = recorder.files.get(dbid)!
    for (const kind of ['search', 'reads'] as const) {
      if (statements[kind].length === 0) continue
      const runs: number[] = []
      for (let i = 0; i < RUNS; i++) {
        const baseline = runSqlite(file, 'SELECT 1;\n')
        runs.push(runSqlite(file, `${statements[kind].join('\n')}\n`) - baseline)
      }
      total[kind] += Math.max(0, median(runs))
    }
  }
  return total
}

test('recipe store pages', async () => {
  const cases: [string, string[], number][] = [
    ['first page, no terms', [], 0],
    ['first page, "chicken"', tokenizeSearchQuery('chicken'), 0],
    ['first page, "c"', tokenizeSearchQuery('c'), 0],
    ['page at offset 50,000, no terms', [], 50_000],
  ]
  const lines = [
    `recipe store pages of ${PAGE} (headless host; ${LARGE.toLocaleString('en')} recipes in one database, ` +
      `${SMALL.toLocaleString('en')} in each of ${SMALL_COUNT} more; median of ${RUNS})`,
  ]
  for (const [label, terms, offset] of cases) {
    // A page at an offset is read the way fetchNext reads it, without reading the pages before.
    const page = (store: RecipesStoreClass) =>
      offset === 0
        ? store.reset(terms, PAGE)
        : (store as unknown as { fetchRecipes(t: string[], n: number, o: number): Promise<unknown> }).fetchRecipes(
            terms,
            PAGE,
            offset,
          )
    // The first read opens the databases (and adds their lookup indexes).
    const t = performance.now()
    await page(new RecipesStoreClass(stores.connections, stores.registry))
    const first = performance.now() - t
    const times: number[] = []
    for (let i = 0; i < RUNS; i++) {
      const store = new RecipesStoreClass(stores.connections, stores.registry)
      recorder.requests = []
      const t0 = performance.now()
      await page(store)
      times.push(performance.now() - t0)
    }
    const requests = recorder.requests
    const store = median(times)
    const { search, reads } = rawTime(requests)
    const raw = search + reads
    const searchDb = requests.find((r) => r.args.sql?.includes('FROM recipes_index'))?.args.dbid
    const read = new Set(requests.filter((r) => r.args.sql && !r.args.sql.includes('FROM recipes_index')).map((r) => r.args.dbid))
    lines.push(
      `  ${label.padEnd(34)} store ${store.toFixed(1).padStart(7)} ms, sqlite3 ${raw.toFixed(1).padStart(7)} ms, ` +
        `(search ${search.toFixed(1)}, reads ${reads.toFixed(1)}), ` +
        `ratio ${(store / raw).toFixed(2)}; ${requests.length} requests, reading from ${read.size} database(s)` +
        `${searchDb !== undefined && read.has(searchDb) ? ' (the main one included)' : ''}, limit ${1 + 5 * read.size}; ` +
        `first read ${first.toFixed(0)} ms`,
    )
  }
  console.log(lines.join('\n'))
})
