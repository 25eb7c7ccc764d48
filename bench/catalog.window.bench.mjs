// The catalogue in the real window on 100,000 recipes in the main database,
// or on the million-recipe rung (20 registered bundles of 50,000): from the
// process's start to the first cards, beside a bare WebKitGTK page's start to
// its load event (painting as WebKitGTK does by default, and as the
// application chooses on this machine), the two started in turn, with the
// process tree's resident memory of each once idle; from a
// keystroke, and from the single letter "c", to the first page of cards
// painted; and the time of each further page while scrolling through 2,000
// cards without terms and through the hits of "chicken" and of "c". Each
// page's scroll comes at least the widget kit's infinite-scroll delay after
// the one before, as a reader's would: sooner, the kit holds it back until
// that delay is over, and the figure would be the kit's wait. The floor of a
// search or a page is the database statements it sent, run again in the
// sqlite3 tool right after it (bench/sqliteFloor.mjs). Prints median and
// worst; asserts nothing.
//   xvfb-run -a node bench/catalog.window.bench.mjs [100000|1000000]
// The million rung uses the main database the registration benchmark leaves
// in $LW_BENCH_DATA/million (run that first).
import { spawn } from 'node:child_process'
import fs from 'node:fs/promises'
import path from 'node:path'

import { launch, paintedAt, paths, sleep, startApp, startTime, tempDataHome, treeRss, waitFor } from '../e2e/lib/harness.mjs'
import { APP_FOLDER, busy, clear, picturesDrawn, prepareMainDatabase, sendKeys, sql, viewsShown } from '../e2e/tests/viewsSupport.mjs'
import { dataFolder } from './million.mjs'
import { floorOf, SqliteSession } from './sqliteFloor.mjs'

const RECIPES = Number(process.argv[2] ?? 100000)
const MILLION = 1000000
const CARDS = 2000
const TERM_CARDS = 1000
// LW_BENCH_STARTS: fewer starts, for a look at the searches and pages alone.
const STARTS = Number(process.env.LW_BENCH_STARTS ?? 9)
// The catalogue's search waits this long after the last change of the terms.
const DEBOUNCE = 300
// The widget kit's infinite-scroll delay (its default): scroll events closer together wait for it.
const KIT_SCROLL_DELAY = 200
const MINIMAL_PAGE = path.join(paths.build, 'bench/tools/lw_minimal_page')
const WORDS = ['chick', 'beef', 'salm', 'tofu', 'lemon', 'garl', 'crisp', 'smok', 'orzo', 'shrimp',
  'lentil', 'spin', 'honey', 'miso', 'tahini', 'basil', 'curry', 'feta', 'polenta', 'ginger']

// In the page: when the cards have changed and no read is running, the time
// from `since` to the frame after the one that shows them.
const PAINTED = `
  window.__painted = (since, changed) => new Promise((resolve) => {
    const busy = () => getComputedStyle(document.querySelector('.recipeCatalog .loading')).display !== 'none'
    const check = () => {
      if (changed() && !busy()) requestAnimationFrame(() => resolve(performance.now() - since()))
      else requestAnimationFrame(check)
    }
    requestAnimationFrame(check)
  })
  // Bridge requests, timed from the page's request to its answer: the index query apart.
  window.__requests = { index: 0, other: 0 }
  const sent = new Map()
  // The database statements sent since the last key or scroll, for the floor;
  // whether the recipe rows of a page have come back since.
  window.__log = []
  window.__rowsAnswered = false
  const rowReads = new Set()
  window.addEventListener('lw:invoke', (e) => {
    const { id, cmd, args } = JSON.parse(e.detail)
    sent.set(id, [performance.now(), /(recipes_index|catalog_hits)/.test(args?.sql ?? '') ? 'index' : 'other'])
    // The search cache's build steps run beside the searches, not for them.
    if (id < 1e9 && /^plugin:database\\|(fetch|execute)$/.test(cmd) && !/lw_prefix_groups/.test(args?.sql ?? '')) {
      window.__log.push({ dbid: args.dbid, sql: args.sql, values: args.placeholders ?? [] })
      if (/^SELECT \\* FROM recipes WHERE idrecipe IN/.test(args.sql)) rowReads.add(id)
    }
  })
  window.addEventListener('lw:answer', (e) => {
    const { id } = JSON.parse(e.detail)
    const [at, kind] = sent.get(id) ?? []
    if (at !== undefined) window.__requests[kind] += performance.now() - at
    sent.delete(id)
    if (rowReads.delete(id)) window.__rowsAnswered = true
  })
  window.__lastKey = 0
  document.querySelector('.searchBarInput').addEventListener('keydown', () => {
    window.__lastKey = performance.now()
    window.__log = []
    window.__rowsAnswered = false
  }, true)
  // A request of the benchmark's own, with ids far above the page's.
  let ownId = 1e9
  window.__invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = ownId++
    const answered = (e) => {
      const a = JSON.parse(e.detail)
      if (a.id !== id) return
      window.removeEventListener('lw:answer', answered)
      a.ok ? resolve(a.value) : reject(new Error(a.error))
    }
    window.addEventListener('lw:answer', answered)
    window.dispatchEvent(new CustomEvent('lw:invoke', { detail: JSON.stringify({ id, cmd, args }) }))
  })
  window.__cards = () => document.querySelectorAll('.recipeCard')
  window.__first = () => window.__cards()[0]?.dataset.idrecipe`

// Scrolls to the end of the catalogue until it holds `limit` cards; prints
// the time of each further page.
async function scrollThrough(limit, what) {
  const perPage = []
  const indexQuery = []
  const unrepeated = []
  const otherQueries = []
  const ratios = []
  let cards = await app.execute('return window.__cards().length')
  let nudges = 0
  const t = performance.now()
  while (cards < limit) {
    const [took, count, index, other] = await app.executeAsync(
      `const [count, pause, done] = arguments
       setTimeout(() => {
         const start = performance.now()
         window.__lastScroll = start
         const s = document.querySelector('.recipeCatalogRoot .recipeCatalog')
         s.scrollTop = s.scrollHeight
         // A scroll that the catalogue let pass (a read was running) is repeated; the time still counts.
         const nudge = setInterval(() => { s.scrollTop = s.scrollHeight - s.clientHeight - 1; s.scrollTop = s.scrollHeight; window.__nudges++ }, 2000)
         window.__nudges = 0
         window.__requests = { index: 0, other: 0 }
         window.__log = []
         window.__painted(() => start, () => window.__cards().length > count).then((ms) => {
           clearInterval(nudge)
           done([ms, window.__cards().length, window.__requests.index, window.__requests.other])
         })
       }, Math.max(0, (window.__lastScroll ?? -Infinity) + pause - performance.now()))`,
      cards,
      // A little past the delay, so the kit's timer has surely run out.
      KIT_SCROLL_DELAY + 10,
    )
    ratios.push(took / (await floorOf(await app.execute('return window.__log'), sessionFor)))
    const repeated = await app.execute('return window.__nudges')
    nudges += repeated
    if (!repeated) unrepeated.push(took)
    perPage.push(took)
    indexQuery.push(index)
    otherQueries.push(other)
    cards = count
  }
  show(what, stats(perPage), 100)
  show('  pages whose first scroll was taken', stats(unrepeated), 100)
  show('  of each page, the index query (bridge round trip)', stats(indexQuery), 100)
  show('  of each page, the other requests (recipe rows, pictures; summed)', stats(otherQueries), 100)
  showRatios('  each page against the sqlite3 tool on its statements', ratios, 'none set; were 57-69 ms')
  console.log(`  ${cards} cards in ${((performance.now() - t) / 1000).toFixed(1)} s; scrolls repeated: ${nudges}`)
}

// Per pair of figure and floor, taken in turn: the ratios' least, median and most.
const showRatios = (what, ratios, goal) => {
  const s = [...ratios].sort((a, b) => a - b)
  console.log(`${what}: ratio min ${s[0].toFixed(2)}, median ${s[Math.floor(s.length / 2)].toFixed(2)}, max ${s[s.length - 1].toFixed(2)} (n=${s.length}; goal ${goal})`)
}

// The sqlite3 session of a page's database handle, found by asking the handle its file.
const sessions = new Map()
async function sessionFor(dbid) {
  if (!sessions.has(dbid)) {
    const rows = await app.executeAsync(
      `const [dbid, done] = arguments
       window.__invoke('plugin:database|fetch', { dbid, sql: 'PRAGMA database_list', placeholders: [] }).then(done, (e) => done(String(e)))`,
      dbid,
    )
    const main = Array.isArray(rows) && rows.find((r) => r.name === 'main')
    if (!main) throw new Error(`no file for database handle ${dbid}: ${JSON.stringify(rows)}`)
    const session = new SqliteSession(main.file)
    // The files the page's connection has attached (the search cache) are attached in the tool too.
    const attached = rows.filter((r) => r.name !== 'main' && r.name !== 'temp' && r.file)
    if (attached.length) await session.run(attached.map((r) => ({ sql: `ATTACH '${r.file.replaceAll("'", "''")}' AS ${r.name}` })))
    sessions.set(dbid, session)
  }
  return sessions.get(dbid)
}

const stats = (times) => {
  const sorted = [...times].sort((a, b) => a - b)
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1], n: sorted.length }
}
const show = (what, { median, worst, n }, goal) =>
  console.log(`${what}: median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms (n=${n}${goal === Infinity ? '' : `; goal < ${goal} ms`})`)

// In the page, right after its load: the moment (ms since the epoch) of the
// frame after the first cards appeared, or null when they were there already.
const FIRST_CARDS = `
  const done = arguments[0]
  const shown = () => document.querySelector('.recipeCard') !== null
  if (shown()) return done(null)
  const check = () => (shown() ? requestAnimationFrame(() => done(performance.timeOrigin + performance.now())) : requestAnimationFrame(check))
  requestAnimationFrame(check)`

// The bare page's start to its load event, as it reports it.
// With `paintAsApp`, it paints as the application chooses on this machine.
async function minimalPageStart(paintAsApp = false) {
  const child = spawn(MINIMAL_PAGE, paintAsApp ? ['--paint-as-app'] : [], { stdio: ['ignore', 'pipe', 'inherit'] })
  // Read while the process is there.
  const started = await startTime(child.pid)
  let out = ''
  child.stdout.setEncoding('utf8').on('data', (t) => (out += t))
  const code = await new Promise((resolve) => child.on('close', resolve))
  if (code !== 0) throw new Error(`${MINIMAL_PAGE} ended with ${code}`)
  return Number(out.trim()) - started
}

// The same, started by the driver as the application is: the driver's session
// and its control of the view then weigh on both alike.
async function drivenMinimalPageStart() {
  const page = await startApp({ binary: MINIMAL_PAGE })
  try {
    const pid = await page.pid(MINIMAL_PAGE)
    const loaded = await waitFor(() => page.execute('return performance.timing.loadEventStart || 0'), { what: 'the load event' })
    const started = await startTime(pid)
    idleRss.bare.push(await treeRss(pid))
    return loaded - started
  } finally {
    await page.stop()
  }
}

// Where the first card's left edge stands in the window (its default size):
// dark once the card is drawn; the catalogue around it is light.
const FIRST_CARD_EDGE = [120, 250, 20, 100]

// Start to first cards without a driver: a driven page runs its script with
// the inspector attached, which slows a large script and not the bare page's.
async function undrivenFirstCards() {
  const app = launch(appArgs)
  try {
    const started = await startTime(app.pid)
    return (await paintedAt(FIRST_CARD_EDGE, { pid: app.pid, waitSeconds: 60 })) - started
  } finally {
    app.kill()
    await app.exited
  }
}

const dataHome = await tempDataHome()
let t = performance.now()
let file
if (RECIPES === MILLION) {
  // The bundles are registered under their own paths, so the copy finds them.
  file = path.join(dataHome, APP_FOLDER, 'bench.db')
  await fs.mkdir(path.dirname(file), { recursive: true })
  await fs.copyFile(path.join(dataFolder(), 'registered.db'), file)
  // The search cache the registrations built, beside it.
  await fs.copyFile(path.join(dataFolder(), 'registered.db-search'), `${file}-search`).catch(() => undefined)
} else {
  file = await prepareMainDatabase(dataHome, 'bench.db', { recipes: RECIPES, seed: 5 })
}
console.log(`prepared ${RECIPES} recipes in ${((performance.now() - t) / 1000).toFixed(1)} s`)
const appArgs = { args: ['--databasePath', 'bench.db'], env: { XDG_DATA_HOME: dataHome } }

// The start of the first cards as the driver sees it; null when they were there
// before the page's check could run.
async function drivenFirstCards() {
  const app = await startApp(appArgs)
  try {
    const pid = await app.pid()
    const at = await app.executeAsync(FIRST_CARDS)
    const started = await startTime(pid)
    // Idle: the first page read and drawn, pictures and all.
    await waitFor(async () => !(await busy(app)) && (await picturesDrawn(app)), { what: 'the first page drawn' })
    idleRss.app.push(await treeRss(pid))
    return at === null ? null : at - started
  } finally {
    await app.stop()
  }
}

// The process tree's resident memory (KiB) of each driven start, once idle.
const idleRss = { bare: [], app: [] }

// The bare pages and the application start in turn, so that the machine's
// drift over the run weighs on all of them alike.
const minimal = []
const minimalAsApp = []
const drivenMinimal = []
const firstCards = []
const undriven = []
// The bare page started by the driver, kept beside each driven start that counted.
const drivenMinimalPaired = []
let late = 0
for (let i = 0; i < STARTS; i++) {
  minimal.push(await minimalPageStart())
  minimalAsApp.push(await minimalPageStart(true))
  undriven.push(await undrivenFirstCards())
  drivenMinimal.push(await drivenMinimalPageStart())
  const at = await drivenFirstCards()
  if (at === null) late++
  else {
    firstCards.push(at)
    drivenMinimalPaired.push(drivenMinimal[i])
  }
}
// Each start against the bare page's start to load plus the debounce taken
// next to it; prints the medians too.
const ratios = (figures, yardsticks) => {
  for (const [what, times] of yardsticks) {
    const pairs = figures.map((f, i) => f / (times[i] + DEBOUNCE))
    console.log(`  ${stats(figures).median.toFixed(0)} ms, floor ${what}'s start to load + ${DEBOUNCE} ms ${(stats(times).median + DEBOUNCE).toFixed(0)} ms (medians)`)
    showRatios(`  ratio to ${what}'s start to load + ${DEBOUNCE} ms`, pairs, '<= 1.1 on the median')
  }
}
show('bare WebKitGTK page, start to load event', stats(minimal), Infinity)
show('bare WebKitGTK page painting as the application, start to load event', stats(minimalAsApp), Infinity)
show('bare WebKitGTK page started by the driver, start to load event', stats(drivenMinimal), Infinity)
if (firstCards.length > 0) {
  const cards = stats(firstCards)
  show(`start to first cards at ${RECIPES} recipes (started by the driver)`, cards, 1200)
  ratios(firstCards, [['the bare page started by the driver', drivenMinimalPaired]])
}
const cardsUndriven = stats(undriven)
show(`start to first cards drawn at ${RECIPES} recipes, without a driver`, cardsUndriven, 1200)
ratios(undriven, [
  ['the bare page', minimal],
  ['the bare page painting as the application', minimalAsApp],
])
{
  const mib = (kib) => (kib / 1024).toFixed(0)
  const app = stats(idleRss.app)
  const bare = stats(idleRss.bare)
  console.log(`process tree resident memory, idle after the first page: median ${mib(app.median)} MiB, the bare page's ${mib(bare.median)} MiB (n=${app.n})`)
  showRatios('  ratio to the bare page started beside it', idleRss.app.map((k, i) => k / idleRss.bare[i]), 'none set; were 1.11 at 100,000 and 1.13 at 1,000,000')
}
if (late) console.log(`  starts whose cards came before the measurement began: ${late}`)

const app = await startApp(appArgs)
try {
  await viewsShown(app)
  await waitFor(() => app.execute(`return document.querySelectorAll('.recipeCard').length > 0`), { what: 'the first page', timeout: 30000 })
  await app.execute(PAINTED)

  // The searched word, or the letter "c" after each word, each followed by
  // its statements in the sqlite3 tool.
  const keystroke = []
  const keystrokeRatios = []
  const letter = []
  const letterRatios = []
  const twoLetters = []
  const twoLetterRatios = []
  const floors = []
  const twoLetterFloors = []
  const search = async (text, times, ratios) => {
    const before = await app.execute('return window.__first()')
    // Cleared and typed within the debounce: only the text is searched.
    await clear(app, '.searchBarInput')
    await sendKeys(app, '.searchBarInput', text)
    // Once the page's rows came back and it is drawn; for "c" after a word
    // starting with c, the first card may be the same.
    const took = await app.executeAsync(
      `const [before, same, done] = arguments
       window.__painted(() => window.__lastKey, () => window.__cards().length > 0 && window.__rowsAnswered && (same || window.__first() !== before)).then(done)`,
      before,
      text === 'c' || text === 'ch',
    )
    const floor = (await floorOf(await app.execute('return window.__log'), sessionFor)) + DEBOUNCE
    times.push(took)
    ;(text === 'ch' ? twoLetterFloors : floors).push(floor)
    ratios.push(took / floor)
  }
  for (const word of [...WORDS, ...WORDS]) {
    await search(word, keystroke, keystrokeRatios)
    await search('c', letter, letterRatios)
    await search('ch', twoLetters, twoLetterRatios)
  }
  const keystrokeFloors = floors.filter((_, i) => i % 2 === 0)
  const letterFloors = floors.filter((_, i) => i % 2 === 1)
  show(`keystroke to first page painted at ${RECIPES} recipes`, stats(keystroke), 400)
  console.log(`  floor (sqlite3 tool on its statements + the ${DEBOUNCE} ms search delay): median ${stats(keystrokeFloors).median.toFixed(1)} ms`)
  showRatios('  ratio', keystrokeRatios, '<= 400 ms')
  show(`the letter "c" to first page painted at ${RECIPES} recipes`, stats(letter), 400)
  console.log(`  floor (sqlite3 tool on its statements + the ${DEBOUNCE} ms search delay): median ${stats(letterFloors).median.toFixed(1)} ms`)
  showRatios('  ratio', letterRatios, '<= 400 ms, same rows same order')
  show(`the letters "ch" to first page painted at ${RECIPES} recipes`, stats(twoLetters), 400)
  console.log(`  floor (sqlite3 tool on its statements + the ${DEBOUNCE} ms search delay): median ${stats(twoLetterFloors).median.toFixed(1)} ms`)
  // The first page of the full-text statement itself, ranking every hit, in the sqlite3 tool.
  const main = await sessionFor(await app.execute('return window.__log.find((s) => s.dbid !== undefined)?.dbid'))
  for (const prefix of ['c', 'ch']) {
    const runs = []
    for (let i = 0; i < 5; i++)
      runs.push(await main.run([{ sql: `SELECT idrecipe, iddatabase FROM recipes_index WHERE recipes_index MATCH '${prefix}*' ORDER BY rank, rowid LIMIT 24` }]))
    show(`  the full-text statement's first page of "${prefix}" in the sqlite3 tool`, stats(runs), Infinity)
  }

  const perRow = await app.execute(
    `const s = document.querySelector('.recipeCatalogRoot .recipeCatalog'), st = getComputedStyle(s)
     return Math.floor((s.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight)) / 288)`,
  )
  for (const [text, match] of [
    ['', null],
    ['chicken', 'chicken*'],
    ['c', 'c*'],
  ]) {
    await clear(app, '.searchBarInput')
    if (text) await sendKeys(app, '.searchBarInput', text)
    // The search starts after the debounce.
    await sleep(DEBOUNCE + 200)
    await waitFor(
      async () =>
        (await app.execute(
          `return document.querySelectorAll('.recipeCard').length > 0 && document.querySelector('.searchBarInput').value === arguments[0]`,
          text,
        )) && !(await busy(app)),
      { what: `the first page for ${JSON.stringify(text)}`, timeout: 30000 },
    )
    const hits = match
      ? (await sql(file, `SELECT count(*) AS n FROM recipes_index WHERE recipes_index MATCH '${match}'`))[0].n
      : RECIPES
    await scrollThrough(Math.min(match ? TERM_CARDS : CARDS, hits), `further page of ${5 * perRow} cards, ${text ? JSON.stringify(text) + ` (${hits} hits)` : 'no terms'}`)
  }
} finally {
  for (const session of sessions.values()) session.close()
  await app.stop()
}
