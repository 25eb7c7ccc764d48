// A deep scroll of the catalogue in the real window on 100,000 recipes: the time
// of each further page, from the scroll to the frame after the one that shows
// it, for 300 pages without terms; prints pages 1-50 beside pages 251-300, and
// the first ten pages beside the last ten, with the cards shown before each, so
// that a page that costs more the more cards are shown stands out. Each scroll
// comes a little after the widget kit's infinite-scroll delay; the first once
// the page has sent no request for a while (the search cache's build after the
// start would slow the first pages). Asserts nothing.
//   xvfb-run -a node bench/catalog-depth.window.bench.mjs [recipes] [pages]
import { startApp, tempDataHome, waitFor } from '../e2e/lib/harness.mjs'
import { busy, prepareMainDatabase, viewsShown } from '../e2e/tests/viewsSupport.mjs'

const RECIPES = Number(process.argv[2] ?? 100000)
const PAGES = Number(process.argv[3] ?? 300)
const KIT_SCROLL_DELAY = 200
const QUIET = 2000

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const stats = (xs) => `median ${median(xs).toFixed(1)} ms, worst ${Math.max(...xs).toFixed(1)} ms (n=${xs.length})`

const dataHome = await tempDataHome()
console.log(`making ${RECIPES} recipes`)
await prepareMainDatabase(dataHome, 'bench.db', { recipes: RECIPES, seed: 5 })
const app = await startApp({ args: ['--databasePath', 'bench.db'], env: { XDG_DATA_HOME: dataHome } })
try {
  await viewsShown(app)
  await waitFor(async () => (await app.execute(`return document.querySelectorAll('.recipeCard').length > 0`)) && !(await busy(app)), {
    what: 'the first page',
    timeout: 60000,
  })
  await app.execute(`window.__lastRequest = performance.now()
    window.addEventListener('lw:invoke', () => { window.__lastRequest = performance.now() })`)
  const t = performance.now()
  await waitFor(() => app.execute(`return performance.now() - window.__lastRequest > ${QUIET}`), {
    what: 'a quiet page',
    timeout: 600000,
    interval: 200,
  })
  console.log(`the page was quiet ${((performance.now() - t) / 1000).toFixed(1)} s after the first page`)
  const times = []
  const shownBefore = []
  for (let page = 0; page < PAGES; page++) {
    const [took, before] = await app.executeAsync(
      `const [pause, done] = arguments
       const cards = () => document.getElementsByClassName('recipeCard').length
       const count = cards()
       setTimeout(() => {
         const s = document.querySelector('.cards').parentElement
         const start = performance.now()
         window.__lastScroll = start
         s.scrollTop = s.scrollHeight
         const nudge = setInterval(() => { s.scrollTop = s.scrollHeight - s.clientHeight - 1; s.scrollTop = s.scrollHeight }, 2000)
         const check = () => {
           if (cards() > count) requestAnimationFrame(() => { clearInterval(nudge); done([performance.now() - start, count]) })
           else requestAnimationFrame(check)
         }
         requestAnimationFrame(check)
       }, Math.max(0, (window.__lastScroll ?? -Infinity) + pause - performance.now()))`,
      KIT_SCROLL_DELAY + 10,
    )
    times.push(took)
    shownBefore.push(before)
  }
  const cards = await app.execute(`return document.getElementsByClassName('recipeCard').length`)
  console.log(`${PAGES} further pages at ${RECIPES} recipes, ${cards} cards at the end`)
  console.log(`  pages 1-50: ${stats(times.slice(0, 50))}`)
  console.log(`  pages ${PAGES - 49}-${PAGES}: ${stats(times.slice(-50))}`)
  const tens = [
    [1, times.slice(0, 10), shownBefore.slice(0, 10)],
    [PAGES - 9, times.slice(-10), shownBefore.slice(-10)],
  ]
  for (const [from, part, shown] of tens)
    console.log(`  pages ${from}-${from + 9} (after ${shown[0]}-${shown.at(-1)} cards): ${stats(part)}`)
  console.log(`  last 50 / first 50: ${(median(times.slice(-50)) / median(times.slice(0, 50))).toFixed(2)}`)
} finally {
  await app.stop()
}
