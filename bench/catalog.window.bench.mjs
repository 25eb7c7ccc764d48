// The catalogue in the real window on 100,000 recipes: from a keystroke to the
// first page of cards painted, and the time of each further page while
// scrolling through 2,000 cards. Prints median and worst; asserts nothing.
//   xvfb-run -a node bench/catalog.window.bench.mjs
import { sleep, startApp, tempDataHome, waitFor } from '../e2e/lib/harness.mjs'
import { busy, clear, prepareMainDatabase, sendKeys, viewsShown } from '../e2e/tests/viewsSupport.mjs'

const RECIPES = 100000
const CARDS = 2000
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
  window.addEventListener('lw:invoke', (e) => {
    const { id, args } = JSON.parse(e.detail)
    sent.set(id, [performance.now(), /FROM recipes_index/.test(args?.sql ?? '') ? 'index' : 'other'])
  })
  window.addEventListener('lw:answer', (e) => {
    const { id } = JSON.parse(e.detail)
    const [at, kind] = sent.get(id) ?? []
    if (at !== undefined) window.__requests[kind] += performance.now() - at
    sent.delete(id)
  })
  window.__lastKey = 0
  document.querySelector('.searchBarInput').addEventListener('keydown', () => (window.__lastKey = performance.now()), true)
  window.__cards = () => document.querySelectorAll('.recipeCard')
  window.__first = () => window.__cards()[0]?.dataset.idrecipe`

const stats = (times) => {
  const sorted = [...times].sort((a, b) => a - b)
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1], n: sorted.length }
}
const show = (what, { median, worst, n }, goal) =>
  console.log(`${what}: median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms (n=${n}; goal < ${goal} ms)`)

const dataHome = await tempDataHome()
let t = performance.now()
await prepareMainDatabase(dataHome, 'bench.db', { recipes: RECIPES, seed: 5 })
console.log(`prepared ${RECIPES} recipes in ${((performance.now() - t) / 1000).toFixed(1)} s`)
const app = await startApp({ args: ['--databasePath', 'bench.db'], env: { XDG_DATA_HOME: dataHome } })
try {
  await viewsShown(app)
  await waitFor(() => app.execute(`return document.querySelectorAll('.recipeCard').length > 0`), { what: 'the first page', timeout: 30000 })
  await app.execute(PAINTED)

  const keystroke = []
  for (const word of [...WORDS, ...WORDS]) {
    const before = await app.execute('return window.__first()')
    // Cleared and typed within the debounce: only the word is searched.
    await clear(app, '.searchBarInput')
    await sendKeys(app, '.searchBarInput', word)
    keystroke.push(
      await app.executeAsync(
        `const [before, done] = arguments
         window.__painted(() => window.__lastKey, () => window.__cards().length > 0 && window.__first() !== before).then(done)`,
        before,
      ),
    )
  }
  show('keystroke to first page painted', stats(keystroke), 400)

  await clear(app, '.searchBarInput')
  // The search for the empty text starts after the debounce.
  await sleep(500)
  await waitFor(
    async () =>
      (await app.execute(`return document.querySelectorAll('.recipeCard').length > 0 && !document.querySelector('.searchBarInput').value`)) &&
      !(await busy(app)),
    { what: 'the whole catalogue' },
  )
  const perPage = []
  const indexQuery = []
  const unrepeated = []
  const otherQueries = []
  let cards = await app.execute('return window.__cards().length')
  let nudges = 0
  t = performance.now()
  while (cards < CARDS) {
    const [took, count, index, other] = await app.executeAsync(
      `const [count, done] = arguments
       const start = performance.now()
       const s = document.querySelector('.recipeCatalogRoot .recipeCatalog')
       s.scrollTop = s.scrollHeight
       // A scroll that the catalogue let pass (a read was running) is repeated; the time still counts.
       const nudge = setInterval(() => { s.scrollTop = s.scrollHeight - s.clientHeight - 1; s.scrollTop = s.scrollHeight; window.__nudges++ }, 2000)
       window.__nudges = 0
       window.__requests = { index: 0, other: 0 }
       window.__painted(() => start, () => window.__cards().length > count).then((ms) => {
         clearInterval(nudge)
         done([ms, window.__cards().length, window.__requests.index, window.__requests.other])
       })`,
      cards,
    )
    const repeated = await app.execute('return window.__nudges')
    nudges += repeated
    if (!repeated) unrepeated.push(took)
    perPage.push(took)
    indexQuery.push(index)
    otherQueries.push(other)
    cards = count
  }
  const perRow = await app.execute(
    `const s = document.querySelector('.recipeCatalogRoot .recipeCatalog'), st = getComputedStyle(s)
     return Math.floor((s.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight)) / 288)`,
  )
  show(`further page of ${5 * perRow} cards`, stats(perPage), 100)
  show('  pages whose first scroll was taken', stats(unrepeated), 100)
  show('  of each page, the index query (bridge round trip)', stats(indexQuery), 100)
  show('  of each page, the other requests (recipe rows, pictures; summed)', stats(otherQueries), 100)
  console.log(`${cards} cards in ${((performance.now() - t) / 1000).toFixed(1)} s; scrolls repeated: ${nudges}`)
} finally {
  await app.stop()
}
