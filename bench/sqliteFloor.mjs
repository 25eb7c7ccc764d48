// The window benchmarks' floor for database work: the statements the page
// sent, run again in one sqlite3 tool session per database file (so a temporary
// table one statement made is there for the next), rows written as JSON. A
// run is timed from sending its statements to the tool's last output line:
// the tool's own timer counts whole milliseconds, and a page's statements
// take about one. Each session loads the database service's SQL functions,
// which the page's statements call (bench/sql_functions.cpp).
import { spawn } from 'node:child_process'
import path from 'node:path'

import { paths } from '../e2e/lib/harness.mjs'

const FUNCTIONS = path.join(paths.build, 'bench/tools/lw_sql_functions.so')

// A value bound as the tool's parameter: an SQL literal.
const literal = (v) =>
  v === null || v === undefined
    ? 'NULL'
    : typeof v === 'number' || typeof v === 'bigint'
      ? String(v)
      : typeof v === 'boolean'
        ? String(Number(v))
        : `'${String(v).replaceAll("'", "''")}'`

export class SqliteSession {
  constructor(file) {
    this.child = spawn('sqlite3', ['-batch', file], { stdio: ['pipe', 'pipe', 'pipe'] })
    this.child.stdout.setEncoding('utf8')
    this.child.stderr.setEncoding('utf8')
    this.out = ''
    this.err = ''
    this.waiting = null
    this.runs = 0
    this.child.stdout.on('data', (t) => {
      this.out += t
      this.waiting?.()
    })
    this.child.stderr.on('data', (t) => (this.err += t))
    this.ended = new Promise((_, reject) => this.child.on('exit', (code) => reject(new Error(`sqlite3 ended with ${code}: ${this.err}`))))
    this.ended.catch(() => undefined)
    this.child.stdin.write(`.load '${FUNCTIONS.replaceAll("'", "''")}'\n.mode json\n`)
  }

  /** Runs [{sql, values}] in order; resolves with the time it took in ms. */
  async run(statements) {
    const end = `@@end ${++this.runs}`
    let input = '.print @@start\n'
    for (const { sql, values = [] } of statements) {
      input += '.parameter clear\n'
      values.forEach((v, i) => (input += `.parameter set ?${i + 1} ${literal(v)}\n`))
      input += `${sql.trim().replace(/;?$/, ';')}\n`
    }
    input += `.print ${end}\n`
    this.out = ''
    const done = new Promise((resolve) => {
      this.waiting = () => this.out.includes(`\n${end}\n`) && resolve()
    })
    const t0 = performance.now()
    this.child.stdin.write(input)
    await Promise.race([done, this.ended])
    const ms = performance.now() - t0
    this.waiting = null
    if (this.err) throw new Error(`sqlite3: ${this.err}`)
    return ms
  }

  close() {
    this.child.stdin.end()
  }
}

/**
 * The floor of requests logged in the page ({dbid, sql, values} in the order
 * sent), each on its database's session from `sessionFor(dbid)`: the
 * database asked first (the index, which the others wait on) plus the
 * slowest of the others, which the page reads side by side.
 */
export async function floorOf(requests, sessionFor) {
  const first = requests[0]?.dbid
  const byDb = new Map()
  for (const r of requests) byDb.set(r.dbid, [...(byDb.get(r.dbid) ?? []), r])
  let chain = 0
  let widest = 0
  for (const [dbid, statements] of byDb) {
    const ms = await (await sessionFor(dbid)).run(statements)
    if (dbid === first) chain = ms
    else widest = Math.max(widest, ms)
  }
  return chain + widest
}
