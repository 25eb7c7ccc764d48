// A deep scroll of the catalogue in the real window on 100,000 recipes: the time
// of each further page, from the scroll to the frame after the one that shows
// it, for 300 pages without terms; prints pages 1-50 beside pages 251-300, so
// that a page that costs more the more cards are shown stands out. Each scroll
// comes a little after the widget kit's infinite-scroll delay. Asserts nothing.
//   xvfb-run -a node bench/catalog-depth.window.bench.mjs [recipes] [pages]
import { startApp, tempDataHome, waitFor } from '../e2e/lib/harness.mjs'
import { busy, prepareMainDatabase, viewsShown } from '../e2e/tests/viewsSupport.mjs'

const RECIPES = Number(process.argv[2] ?? 100000)
const PAGES = Number(process.argv[3] ?? 300)
const KIT_SCROLL_DELAY = 200

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return `median ${s[Math.floor(s.length / 2)].toFixed(1)} ms, worst ${s[s.length - 1].toFixed(1)} ms (n=${s.length})`
}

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
  const times = []
  for (let page = 0; page < PAGES; page++) {
    const took = await app.executeAsync(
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
           if (cards() > count) requestAnimationFrame(() => { clearInterval(nudge); done(performance.now() - start) })
           else requestAnimationFrame(check)
         }
         requestAnimationFrame(check)
       }, Math.max(0, (window.__lastScroll ?? -Infinity) + pause - performance.now()))`,
      KIT_SCROLL_DELAY + 10,
    )
    times.push(took)
  }
  const cards = await app.execute(`return document.getElementsByClassName('recipeCard').length`)
  console.log(`${PAGES} further pages at ${RECIPES} recipes, ${cards} cards at the end`)
  console.log(`  pages 1-50: ${stats(times.slice(0, 50))}`)
  console.log(`  pages ${PAGES - 49}-${PAGES}: ${stats(times.slice(-50))}`)
} finally {
  await app.stop()
}
