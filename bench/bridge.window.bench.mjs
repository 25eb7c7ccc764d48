// Bridge round trips in the real window: sequential latency of small invokes,
// throughput with 100 in flight, and two large answers (a 1 MB path join,
// which also sends 1 MB, and a small query answered with 1 MB of text).
// Times are taken in the page; prints a table and asserts nothing.
//   xvfb-run -a node bench/bridge.window.bench.mjs
import fs from 'node:fs/promises'

import { sleep, startApp } from '../e2e/lib/harness.mjs'
import { viewsShown } from '../e2e/tests/viewsSupport.mjs'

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

const app = await startApp()
try {
  await app.session.setTimeouts({ script: 600000 })
  await viewsShown(app)
  // Let the page's own start-up requests finish.
  await sleep(1000)
  await app.execute(PAGE)
  const spinsPerMs = await inPage(app, 'return b.calibrate()')

  const sequential = sorted(
    await inPage(
      app,
      `const [cmd, args] = input
       for (let i = 0; i < 500; i++) await b.invoke(cmd, args)
       const times = []
       for (let i = 0; i < 10000; i++) times.push((await b.timed(() => b.invoke(cmd, args))).ms)
       return times`,
      ...SMALL,
    ),
  )

  const perSecond = await inPage(
    app,
    `const [cmd, args] = input
     const total = 20000
     let started = 0
     const t0 = performance.now()
     await Promise.all(Array.from({ length: 100 }, async () => {
       while (started < total) {
         started++
         await b.invoke(cmd, args)
       }
     }))
     return total / ((performance.now() - t0) / 1000)`,
    ...SMALL,
  )

  const join = sorted(
    await inPage(
      app,
      `const big = 'x'.repeat(input[0])
       const times = []
       for (let i = 0; i < 30; i++) {
         const { ms, result } = await b.timed(() => b.invoke('plugin:path|join', { paths: [big] }))
         if (result.length !== big.length) throw new Error('the 1 MB join came back wrong')
         times.push(ms)
       }
       return times`,
      MB,
    ),
  )

  const fetched = sorted(
    await inPage(
      app,
      `const dbid = await b.invoke('plugin:database|load', { connstr: 'sqlite:bridge-bench.db', migrations: [] })
       const sql = 'SELECT hex(zeroblob(' + input[0] / 2 + ')) AS text'
       const times = []
       for (let i = 0; i < 30; i++) {
         const { ms, result } = await b.timed(() => b.invoke('plugin:database|fetch', { dbid, sql, placeholders: [] }))
         if (result[0].text.length !== input[0]) throw new Error('the 1 MB row came back wrong')
         times.push(ms)
       }
       await b.invoke('plugin:database|close', { dbid })
       return times`,
      MB,
    ),
  )

  const rows = [
    ['10,000 sequential small invokes, median', us(quantile(sequential, 0.5))],
    ['10,000 sequential small invokes, p99', us(quantile(sequential, 0.99))],
    ['100 in flight', `${Math.round(perSecond).toLocaleString('en')} invokes/s`],
    ['1 MB path join (1 MB each way), median of 30', msText(quantile(join, 0.5))],
    ['1 MB query answer (small request), median of 30', msText(quantile(fetched, 0.5))],
  ]
  const width = Math.max(...rows.map(([what]) => what.length))
  console.log(`bridge, window transport (page clock ${spinsPerMs} spins/ms)`)
  for (const [what, figure] of rows) console.log(`  ${what.padEnd(width)}  ${figure}`)
} finally {
  await app.stop()
  await fs.rm(app.dataHome, { recursive: true, force: true })
}
