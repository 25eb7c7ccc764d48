// Texts the views must cope with: a recipe name with one word longer than any
// column, and search texts that the full-text syntax refuses.
import { waitFor } from '../lib/harness.mjs'
import { assert, suite, test } from '../lib/runner.mjs'
import { cardNames, click, clear, mealPlan, sendKeys, sql, suiteWindow } from './viewsSupport.mjs'

// One unbroken word of 80 letters.
const WORD = 'Abcdefghijklmnopqrstuvwxyz'.repeat(4).slice(0, 80)
const LONG = `${WORD} stew`
const TACOS = 'Beef-Tacos al Pastor'

// Every drawn element inside `root` that reaches past its left or right edge
// (half a pixel of rounding allowed), as "tag.class right > edge".
const OUTSIDE = `
  const outside = (root) => {
    const box = root.getBoundingClientRect()
    const out = (r) => r.width > 0 && r.height > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5)
    const edge = (r) => ' ' + Math.round(r.left) + '..' + Math.round(r.right) + ' outside ' + Math.round(box.left) + '..' + Math.round(box.right)
    const elements = [...root.querySelectorAll('*')].filter((e) => out(e.getBoundingClientRect()))
      .map((e) => e.tagName.toLowerCase() + '.' + [...e.classList].join('.') + edge(e.getBoundingClientRect()))
    // A word that runs out of its element leaves the element's own box where it was.
    const texts = []
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      const range = document.createRange()
      range.selectNodeContents(t)
      const r = [...range.getClientRects()].find(out)
      if (r) texts.push('"' + t.textContent.slice(0, 12) + '"' + edge(r))
    }
    return [...elements, ...texts]
  }`

suite('texts', () => {
  let app
  let longId
  const open = suiteWindow('texts.db', { recipes: 6, seed: 5 }, {
    prepare: async ({ file }) => {
      const [first, second] = await sql(file, 'SELECT idrecipe FROM recipes ORDER BY idrecipe LIMIT 2')
      const rename = (id, name) =>
        `UPDATE recipes SET name = '${name}' WHERE idrecipe = ${id};
         UPDATE recipes_index SET name = '${name}' WHERE idrecipe = ${id} AND iddatabase = 0;`
      await sql(file, rename(first.idrecipe, LONG) + rename(second.idrecipe, TACOS))
      longId = first.idrecipe
    },
    ready: (opened) => {
      app = opened
      return waitFor(async () => (await cardNames(app)).includes(LONG), { what: 'the long name' })
    },
  })

  const resize = async (width, height) => {
    await app.session.cmd('POST', '/window/rect', { width, height })
    await waitFor(() => app.execute(`return innerWidth === ${width} && innerHeight === ${height}`), { what: `${width}x${height}` })
  }

  test('a word longer than its column wraps inside it: catalogue, sidebar and details, at 1024x768 and 800x600', async () => {
    const app = await open()
    const longCard = `document.querySelector('.recipeCard[data-iddatabase="0"][data-idrecipe="${longId}"]')`
    await click(app, `.recipeCard[data-iddatabase="0"][data-idrecipe="${longId}"] h4`)
    await waitFor(async () => (await mealPlan(app)).some(([, name]) => name === LONG), { what: 'the long entry' })
    const faults = []
    for (const [width, height] of [[1024, 768], [800, 600]]) {
      await resize(width, height)
      const size = `${width}x${height}`
      const main = await app.execute(
        `${OUTSIDE}
         const card = ${longCard}
         const sidebar = document.querySelector('.sidebar')
         const entry = [...document.querySelectorAll('.mealplanRecipe')].find((e) => e.querySelector('.recipeName').textContent === arguments[0])
         const buttons = [...entry.querySelectorAll('.add, .remove')].map((b) => b.getBoundingClientRect())
         return { card: outside(card), sidebar: outside(sidebar), page: document.documentElement.scrollWidth - innerWidth,
                  content: document.querySelector('.mealplanSidebar').scrollWidth - document.querySelector('.mealplanSidebar').clientWidth,
                  buttons: buttons.every((b) => b.width > 0 && b.left >= sidebar.getBoundingClientRect().left && b.right <= innerWidth),
                  name: card.querySelector('h4').textContent, entry: entry.querySelector('.recipeName').textContent }`,
        LONG,
      )
      await app.screenshot(`texts-long-${size}`)
      await click(app, '.mealplanRecipe .recipeName')
      await waitFor(() => app.execute(`const h = document.querySelector('.recipeDetailsHeader h1'); return !!h && h.offsetParent !== null && h.textContent === arguments[0]`, LONG), {
        what: 'the details',
      })
      const details = await app.execute(
        `${OUTSIDE}
         const title = document.querySelector('.recipeDetailsHeader h1')
         const close = document.querySelector('.recipeDetailsHeader .close').getBoundingClientRect()
         const range = document.createRange()
         range.selectNodeContents(title)
         const covered = [...range.getClientRects()].some((r) => r.left < close.right && r.right > close.left && r.top < close.bottom && r.bottom > close.top)
         return { covered, dialog: outside(title.closest('.el-dialog')) }`,
      )
      await app.screenshot(`texts-long-details-${size}`)
      await click(app, '.recipeDetailsHeader .close')
      await waitFor(() => app.execute(`const h = document.querySelector('.recipeDetailsHeader h1'); return !h || h.offsetParent === null`), {
        what: 'the closed details',
      })
      faults.push({ size, ...main, ...details })
    }
    for (const f of faults) {
      assert.deepEqual(f, { size: f.size, card: [], sidebar: [], page: 0, content: 0, buttons: true, name: LONG, entry: LONG, covered: false, dialog: [] })
    }
  })

  test('a search the full-text syntax refuses says why where the cards would be, until the next search', async () => {
    const app = await open()
    const shown = () =>
      app.execute(
        `const p = document.querySelector('.recipeCatalog .searchFailure')
         return { failure: p && p.offsetParent !== null ? p.textContent : null,
                  cards: [...document.querySelectorAll('.recipeCard h4')].map((h) => h.textContent) }`,
      )
    const failures = () => app.stderr.split('\n').filter((l) => l.startsWith('Unhandled error: '))
    const search = async (text) => {
      await clear(app, '.searchBarInput')
      await sendKeys(app, '.searchBarInput', text)
    }
    for (const text of ['beef-tacos', '(']) {
      const before = failures().length
      await search(text)
      const { failure, cards } = await waitFor(async () => ((await shown()).failure ? shown() : null), { what: `the failure of ${text}` })
      assert.deepEqual(cards, [])
      await waitFor(() => failures().length > before, { what: `the failure of ${text} on standard error` })
      const reason = failures()[before].slice('Unhandled error: '.length)
      assert.equal(failure, `The search could not be run: ${reason}`)
      await app.screenshot(`texts-search-failed-${text === '(' ? 'paren' : text}`)
      await search('beef tacos')
      await waitFor(async () => (await shown()).cards.includes(TACOS), { what: 'the next search' })
      assert.equal((await shown()).failure, null)
      // Once: no further page of the failed search was read, each of which would fail the same way.
      assert.deepEqual(failures().slice(before), [`Unhandled error: ${reason}`])
    }
  })
})
