// Bridge round trips in the real window: sequential latency of small invokes,
// throughput with 100 in flight, and two large answers (a 1 MB path join,
// which also sends 1 MB, and a small query answered with 1 MB of text), each
// against the bare WebKitGTK page (bench/minimal_page.cpp, whose bridge
// answers at once with the same amount) in turn; and a fetch of 10,000
// recipe-like rows with pictures against the sqlite3 tool writing them as
// JSON, in turn. Times are taken in the page; prints a table and asserts
// nothing.
//   xvfb-run -a node bench/bridge.window.bench.mjs
import { spawnSync } from 'node:child_process'
import fs from 'node:fs/promises'
import path from 'node:path'

import { paths, sleep, startApp } from '../e2e/lib/harness.mjs'
import { APP_FOLDER, viewsShown } from '../e2e/tests/viewsSupport.mjs'

const MINIMAL_PAGE = path.join(paths.build, 'bench/tools/lw_minimal_page')
const PAIRS = 30
const IN_FLIGHT_PAIRS = 5
const FETCH_ROWS = 10000
const FETCH_RUNS = 5
const FETCH_QUERY =
  'SELECT idrecipe, name, subtitle, description, time_min, time_max, calories, picture FROM recipes ORDER BY idrecipe'

// In the page: requests go out as the bridge's raw 'lw:invoke' events, with
// ids far above the page's own, and come back as 'lw:answer' events.
//
// The page's clock ticks in whole milliseconds, too coarse for one round
// trip. So `timed` starts right after a tick and, once `fn` is done, spins
// to the next tick counting iterations: the part of that tick left over is
// the count divided by the spins of one full tick (`calibrate`).
const PAGE = `
  const pending = new Map()
  let nextId = 1e9
  window.addEventListener('lw:answer', (e) => {
    const answer = JSON.parse(e.detail)
    const resolve = pending.get(answer.id)
    if (!resolve) return
    pending.delete(answer.id)
    resolve(answer)
  })
  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++
      pending.set(id, (a) => (a.ok ? resolve(a.value) : reject(new Error(a.error))))
      window.dispatchEvent(new CustomEvent('lw:invoke', { detail: JSON.stringify({ id, cmd, args }) }))
    })
  const now = () => performance.now()
  const spinToTick = () => {
    const from = now()
    let spins = 0
    while (now() === from) spins++
    return spins
  }
  let spinsPerMs = 0
  const calibrate = () => {
    const counts = []
    for (let i = 0; i < 200; i++) {
      spinToTick()
      counts.push(spinToTick())
    }
    counts.sort((a, b) => a - b)
    spinsPerMs = counts[counts.length >> 1]
    return spinsPerMs
  }
  const timed = async (fn) => {
    spinToTick()
    const start = now()
    const result = await fn()
    const end = now()
    const left = spinToTick() / spinsPerMs
    return { ms: end - start + 1 - Math.min(left, 1), result }
  }
  window.__bench = { invoke, calibrate, timed }`

const SMALL = ['plugin:path|join', { paths: ['a', 'b'] }]
const MB = 1 << 20

// Runs `body` (an async function body that sees the page's helpers as `b`
// and the extra arguments as `input`) in the page; answers what it returns.
const inPage = (app, body, ...args) =>
  app.executeAsync(
    `const done = arguments[arguments.length - 1]
     const b = window.__bench
     ;(async (...input) => { ${body} })(...[...arguments].slice(0, -1)).then(
       (value) => done({ value }),
       (e) => done({ error: String(e?.stack ?? e) }),
     )`,
    ...args,
  ).then(({ value, error }) => {
    if (error) throw new Error(error)
    return value
  })

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
const sorted = (a) => [...a].sort((x, y) => x - y)
const us = (ms) => `${(ms * 1000).toFixed(1)} µs`
const msText = (ms) => `${ms.toFixed(2)} ms`

// One row in 10 with a 30 kB picture, as the headless fetch benchmark's.
function makeFetchFile(file) {
  const made = spawnSync('sqlite3', [file], {
    input: `
CREATE TABLE recipes (idrecipe INTEGER PRIMARY KEY, name TEXT, subtitle TEXT, description TEXT,
  time_min INTEGER, time_max INTEGER, calories REAL, picture BLOB);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${FETCH_ROWS})
INSERT INTO recipes SELECT i, 'Recipe number ' || i, 'with a "subtitle" of its own',
  printf('%.*c', 300, 'd') || ' and é, ü, 🍲', 20 + i % 30, 40 + i % 30, 350.5 + i % 400,
  CASE WHEN i % 10 = 0 THEN randomblob(30000) END FROM n;`,
  })
  if (made.status !== 0) throw new Error(`sqlite3 failed: ${made.stderr}`)
}

// `count` times the figure, then its floor: the two lists of times.
async function inTurn(count, figure, floor) {
  const figures = []
  const floors = []
  for (let i = 0; i < count; i++) {
    figures.push(await figure())
    floors.push(await floor())
  }
  return [figures, floors]
}

const ratioLine = (what, figures, floors, goal) => {
  const median = (a) => sorted(a)[a.length >> 1]
  const r = sorted(figures.map((f, i) => f / floors[i]))
  return [what, `${msText(median(figures))}, floor ${msText(median(floors))}, ratio min ${r[0].toFixed(2)} median ${median(r).toFixed(2)} max ${r[r.length - 1].toFixed(2)} (goal ${goal})`]
}

const app = await startApp()
const bare = await startApp({ binary: MINIMAL_PAGE })
try {
  await app.session.setTimeouts({ script: 600000 })
  await bare.session.setTimeouts({ script: 600000 })
  await viewsShown(app)
  // Let the page's own start-up requests finish.
  await sleep(1000)
  await app.execute(PAGE)
  await bare.execute(PAGE)
  const spinsPerMs = await inPage(app, 'return b.calibrate()')
  await inPage(bare, 'return b.calibrate()')

  // Small invokes, in the application and then in the bare page, whose bridge answers at once.
  const SEQUENTIAL = `const [cmd, args] = input
       for (let i = 0; i < 500; i++) await b.invoke(cmd, args)
       const times = []
       for (let i = 0; i < 10000; i++) times.push((await b.timed(() => b.invoke(cmd, args))).ms)
       return times`
  const IN_FLIGHT = `const [cmd, args] = input
     const total = 20000
     let started = 0
     const t0 = performance.now()
     await Promise.all(Array.from({ length: 100 }, async () => {
       while (started < total) {
         started++
         await b.invoke(cmd, args)
       }
     }))
     return total / ((performance.now() - t0) / 1000)`
  const sequential = sorted(await inPage(app, SEQUENTIAL, ...SMALL))
  const sequentialFloor = sorted(await inPage(bare, SEQUENTIAL, ...SMALL))
  const [rates, ratesFloor] = await inTurn(IN_FLIGHT_PAIRS, () => inPage(app, IN_FLIGHT, ...SMALL), () => inPage(bare, IN_FLIGHT, ...SMALL))
  const perSecond = sorted(rates)[IN_FLIGHT_PAIRS >> 1]
  const perSecondFloor = sorted(ratesFloor)[IN_FLIGHT_PAIRS >> 1]
  const perInvoke = sorted(rates.map((r, i) => ratesFloor[i] / r))

  // The 1 MB join, the application and the bare page in turn; the bare page
  // sends the arguments back.
  const JOIN = `const big = 'x'.repeat(input[0])
     const { ms, result } = await b.timed(() => b.invoke('plugin:path|join', { paths: [big] }))
     if ((input[1] ? result.paths[0] : result).length !== big.length) throw new Error('the 1 MB join came back wrong')
     return ms`
  const [join, joinFloor] = await inTurn(PAIRS, () => inPage(app, JOIN, MB, false), () => inPage(bare, JOIN, MB, true))

  const dbid = await inPage(app, `return b.invoke('plugin:database|load', { connstr: 'sqlite:bridge-bench.db', migrations: [] })`)
  const ANSWER = `const [bytes, dbid] = input
     const sql = 'SELECT hex(zeroblob(' + bytes / 2 + ')) AS text'
     const { ms, result } = await b.timed(() => b.invoke('plugin:database|fetch', { dbid, sql, placeholders: [], answerBytes: dbid === null ? bytes : undefined }))
     if (result[0].text.length !== bytes) throw new Error('the 1 MB row came back wrong')
     return ms`
  const [fetched, fetchedFloor] = await inTurn(PAIRS, () => inPage(app, ANSWER, MB, dbid), () => inPage(bare, ANSWER, MB, null))
  await inPage(app, `return b.invoke('plugin:database|close', { dbid: input[0] })`, dbid)

  // 10,000 rows with pictures, in the page and in the sqlite3 tool in turn.
  const fetchFile = path.join(app.dataHome, APP_FOLDER, 'fetch-bench.db')
  await fs.mkdir(path.dirname(fetchFile), { recursive: true })
  makeFetchFile(fetchFile)
  const rowsDb = await inPage(app, `return b.invoke('plugin:database|load', { connstr: 'sqlite:fetch-bench.db', migrations: [] })`)
  const ROWS = `const [dbid, sql, rows] = input
     const { ms, result } = await b.timed(() => b.invoke('plugin:database|fetch', { dbid, sql, placeholders: [] }))
     if (result.length !== rows) throw new Error(result.length + ' rows came back')
     return ms`
  // Warms the file cache and the prepared statement.
  await inPage(app, ROWS, rowsDb, FETCH_QUERY, FETCH_ROWS)
  const [rowsFetched, rowsFloor] = await inTurn(
    FETCH_RUNS,
    () => inPage(app, ROWS, rowsDb, FETCH_QUERY, FETCH_ROWS),
    async () => {
      const t0 = performance.now()
      const r = spawnSync('sqlite3', [fetchFile, '.mode json', FETCH_QUERY], { maxBuffer: 1 << 30 })
      if (r.status !== 0) throw new Error(`sqlite3 failed: ${r.stderr}`)
      return performance.now() - t0
    },
  )
  await inPage(app, `return b.invoke('plugin:database|close', { dbid: input[0] })`, rowsDb)

  const rows = [
    [
      '10,000 sequential small invokes, median',
      `${us(quantile(sequential, 0.5))}, floor ${us(quantile(sequentialFloor, 0.5))}, ratio ${(quantile(sequential, 0.5) / quantile(sequentialFloor, 0.5)).toFixed(2)}`,
    ],
    ['10,000 sequential small invokes, p99', `${us(quantile(sequential, 0.99))}, floor ${us(quantile(sequentialFloor, 0.99))}`],
    [
      '100 in flight',
      `${Math.round(perSecond).toLocaleString('en')} invokes/s, floor ${Math.round(perSecondFloor).toLocaleString('en')} invokes/s, ` +
        `ratio of the time per invoke min ${perInvoke[0].toFixed(2)} median ${perInvoke[IN_FLIGHT_PAIRS >> 1].toFixed(2)} (${IN_FLIGHT_PAIRS} pairs, medians)`,
    ],
    ratioLine(`1 MB path join (1 MB each way) vs the bare page, ${PAIRS} pairs`, join, joinFloor, '<= 1.3'),
    ratioLine(`1 MB query answer (small request) vs the bare page, ${PAIRS} pairs`, fetched, fetchedFloor, '<= 1.3'),
    ratioLine(`${FETCH_ROWS.toLocaleString('en')} rows with pictures vs sqlite3 -json, ${FETCH_RUNS} pairs`, rowsFetched, rowsFloor, '<= 3'),
  ]
  const width = Math.max(...rows.map(([what]) => what.length))
  console.log(`bridge, window transport (page clock ${spinsPerMs} spins/ms)`)
  for (const [what, figure] of rows) console.log(`  ${what.padEnd(width)}  ${figure}`)
} finally {
  await bare.stop()
  await app.stop()
  await fs.rm(app.dataHome, { recursive: true, force: true })
  await fs.rm(bare.dataHome, { recursive: true, force: true })
}
