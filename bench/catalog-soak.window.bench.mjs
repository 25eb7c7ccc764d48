// Soak of the catalogue in the real window on 100,000 recipes: ROUNDS times,
// start again from the top (a new search) and scroll through CARDS cards,
// recording after each round the web process's resident memory, the cards,
// pictures and live object URLs in the page, and whether the WebDriver lost
// its session. A lost session starts a new application and the soak goes on.
// Prints a row per round and what the application wrote on standard error
// about its browser process; asserts nothing.
//   xvfb-run -a node bench/catalog-soak.window.bench.mjs [rounds] [cards]
import { execFile } from 'node:child_process'
import fs from 'node:fs/promises'
import { promisify } from 'node:util'

import { sleep, startApp, tempDataHome, waitFor, webProcess } from '../e2e/lib/harness.mjs'
import { busy, clear, prepareMainDatabase, sendKeys, viewsShown } from '../e2e/tests/viewsSupport.mjs'

const RECIPES = 100000
const ROUNDS = Number(process.argv[2] ?? 20)
const CARDS = Number(process.argv[3] ?? 2000)
const run = promisify(execFile)

// In the page: object URLs made and not revoked, and those revoked, so a
// picture still pointing at a revoked one can be found.
const WATCH = `
  if (!window.__urls) {
    window.__urls = { live: new Set(), revoked: new Set() }
    const create = URL.createObjectURL.bind(URL), revoke = URL.revokeObjectURL.bind(URL)
    URL.createObjectURL = (b) => { const u = create(b); window.__urls.live.add(u); return u }
    URL.revokeObjectURL = (u) => { window.__urls.live.delete(u); window.__urls.revoked.add(u); revoke(u) }
  }`

const PAGE_STATE = `
  const imgs = [...document.querySelectorAll('img')]
  return {
    cards: document.querySelectorAll('.recipeCard').length,
    imgs: imgs.length,
    revokedImgs: imgs.filter((i) => window.__urls.revoked.has(i.getAttribute('src'))).length,
    brokenImgs: imgs.filter((i) => i.getAttribute('src') && i.complete && i.naturalWidth === 0).length,
    liveUrls: window.__urls.live.size,
    heap: performance.memory?.usedJSHeapSize ?? null,
  }`

async function kernelLog() {
  for (const [cmd, args] of [['dmesg', ['--ctime']], ['journalctl', ['-k', '-n', '50', '--no-pager']]]) {
    try {
      const { stdout } = await run(cmd, args, { maxBuffer: 16 << 20 })
      return stdout.split('\n').filter((l) => /oom|killed|WebKit|segfault/i.test(l)).slice(-20).join('\n') || `(${cmd}: nothing about the web process)`
    } catch (e) {
      console.log(`(${cmd} not readable: ${e.message.split('\n')[0]})`)
    }
  }
  return ''
}

async function open(dataHome) {
  const app = await startApp({ args: ['--databasePath', 'bench.db'], env: { XDG_DATA_HOME: dataHome } })
  await viewsShown(app)
  await waitFor(() => app.execute(`return document.querySelectorAll('.recipeCard').length > 0`), { what: 'the first page', timeout: 30000 })
  await app.execute(WATCH)
  return app
}

// Back to the top: a search for something, then for everything again.
async function fromTheTop(app) {
  await sendKeys(app, '.searchBarInput', 'lemon')
  await sleep(600)
  await clear(app, '.searchBarInput')
  await sleep(600)
  await waitFor(
    async () =>
      (await app.execute(`return document.querySelectorAll('.recipeCard').length > 0 && !document.querySelector('.searchBarInput').value`)) &&
      !(await busy(app)),
    { what: 'the whole catalogue', timeout: 60000 },
  )
  await app.execute(`document.querySelector('.recipeCatalogRoot .recipeCatalog').scrollTop = 0`)
}

// Scrolls until `cards` more cards than at the top have been shown.
async function scrollThrough(app, cards) {
  let seen = 0
  let last = -1
  while (seen < cards) {
    seen = await app.executeAsync(
      `const [done] = arguments
       const s = document.querySelector('.recipeCatalogRoot .recipeCatalog')
       window.__seen = window.__seen ?? new Set()
       const count = () => { for (const c of document.querySelectorAll('.recipeCard')) window.__seen.add(c.dataset.idrecipe); return window.__seen.size }
       const before = count()
       s.scrollTop = s.scrollHeight
       const end = performance.now() + 20000
       const check = () => {
         const n = count()
         if (n > before || performance.now() > end) done(n)
         else { s.scrollTop = s.scrollHeight - s.clientHeight - 1; s.scrollTop = s.scrollHeight; setTimeout(check, 100) }
       }
       setTimeout(check, 50)`,
    )
    if (seen === last) throw new Error(`scrolling stopped at ${seen} cards`)
    last = seen
  }
  return seen
}

const dataHome = await tempDataHome()
let t = performance.now()
await prepareMainDatabase(dataHome, 'bench.db', { recipes: RECIPES, seed: 5 })
console.log(`prepared ${RECIPES} recipes in ${((performance.now() - t) / 1000).toFixed(1)} s; ${ROUNDS} rounds of ${CARDS} cards`)
let app = await open(dataHome)
let stderrSeen = 0
const rows = []
try {
  for (let round = 1; round <= ROUNDS; round++) {
    t = performance.now()
    let lost = null
    let state = {}
    try {
      await fromTheTop(app)
      await app.execute('window.__seen = new Set()')
      await scrollThrough(app, CARDS)
      state = await app.execute(PAGE_STATE)
    } catch (e) {
      lost = e.message.split('\n')[0]
    }
    const web = await webProcess(await app.pid().catch(() => 0))
    const row = { round, seconds: ((performance.now() - t) / 1000).toFixed(1), rssMiB: (web.rss / 1024).toFixed(0), peakMiB: (web.peak / 1024).toFixed(0), ...state, lost }
    rows.push(row)
    console.log(JSON.stringify(row))
    const stderr = app.stderr.slice(stderrSeen)
    stderrSeen = app.stderr.length
    const notable = stderr.split('\n').filter((l) => /web ?process|crash|terminat|memory|hang|signal|WebKit/i.test(l))
    if (notable.length) console.log('  stderr:', notable.slice(-10).join('\n  stderr: '))
    if (lost) {
      console.log(await kernelLog())
      console.log(`  full stderr of the lost run (tail):\n${app.stderr.slice(-4000)}`)
      await app.stop()
      app = await open(dataHome)
      stderrSeen = 0
    }
  }
} finally {
  await app.stop()
  await fs.rm(dataHome, { recursive: true, force: true })
}
const rss = rows.map((r) => Number(r.rssMiB))
console.log(`web process RSS per round (MiB): ${rss.join(' ')}; sessions lost: ${rows.filter((r) => r.lost).length} of ${rows.length}`)
