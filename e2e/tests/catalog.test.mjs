import { startApp, tempDataHome, waitFor } from '../lib/harness.mjs'
import { after, assert, suite, test } from '../lib/runner.mjs'
import {
  busy,
  cardKeys,
  cardNames,
  click,
  dragCardToMeals,
  hover,
  mealPlan,
  picturesDrawn,
  prepareMainDatabase,
  sendKeys,
  sql,
  suiteWindow,
  viewsShown,
} from './viewsSupport.mjs'

suite('catalogue', () => {
  let file
  let app
  const open = suiteWindow('catalog.db', { recipes: 10000, seed: 11 }, {
    prepare: (made) => void (file = made.file),
    ready: (opened) => {
      app = opened
      return waitFor(async () => (await cardKeys(app)).length > 0, { what: 'the first page' })
    },
  })
  const settled = (what) => waitFor(async () => !(await busy(app)) && (await picturesDrawn(app)), { what })

  test('scrolling reads further pages in name order, without repeats', async () => {
    const app = await open()
    const perRow = await app.execute(
      `const s = document.querySelector('.recipeCatalogRoot .recipeCatalog'), st = getComputedStyle(s)
       return Math.floor((s.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight)) / 288)`,
    )
    assert.ok(perRow >= 1)
    await settled('the first page')
    assert.equal((await cardKeys(app)).length, 5 * perRow)
    for (let pages = 0; pages < 6; pages++) {
      const before = (await cardKeys(app)).length
      await app.execute(`const s = document.querySelector('.recipeCatalogRoot .recipeCatalog'); s.scrollTop = s.scrollHeight`)
      await waitFor(async () => (await cardKeys(app)).length > before, { what: `page ${pages + 2}` })
      await settled(`page ${pages + 2}`)
    }
    const keys = await cardKeys(app)
    assert.equal(new Set(keys).size, keys.length, 'no card twice')
    const expected = await sql(file, `SELECT idrecipe FROM recipes_index ORDER BY name ASC LIMIT ${keys.length}`)
    assert.deepEqual(keys, expected.map((r) => `0.${r.idrecipe}`))
    await app.screenshot('catalog-scrolled')
  })

  test('a resize fills the last row and moves the end of the search bar', async () => {
    const app = await open()
    const grid = () =>
      app.execute(
        `const s = document.querySelector('.recipeCatalogRoot .recipeCatalog'), st = getComputedStyle(s)
         const width = s.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight)
         return { width, perRow: Math.floor(width / 288), cards: document.querySelectorAll('.recipeCard').length,
                  padding: document.querySelector('.recipeToolbar').style.paddingRight }`,
      )
    for (const size of [{ width: 1280, height: 800 }, { width: 1024, height: 768 }]) {
      const before = await grid()
      await app.session.cmd('POST', '/window/rect', size)
      await waitFor(async () => (await grid()).width !== before.width, { what: `the width ${size.width}` })
      const { width, perRow } = await grid()
      const expected = before.cards + perRow - (before.cards % perRow)
      await waitFor(async () => (await grid()).cards === expected && !(await busy(app)), { what: `${expected} cards` })
      assert.equal((await grid()).padding, `${width - 288 * perRow + 32}px`)
      // The grid's blocks leave no gap: every card in the column its place in the list gives it,
      // as many columns as 256px cards fit with their gaps.
      const places = await app.execute(
        `return [...document.querySelectorAll('.recipeCard')].map((c) => {
           const r = c.getBoundingClientRect()
           return [Math.round(r.left), Math.round(r.top)]
         })`,
      )
      const columns = Math.max(1, Math.floor((width + 32) / 288))
      const misplaced = places.flatMap(([left, top], i) => {
        const [rowLeft, rowTop] = places[i - (i % columns)]
        const above = places[i - columns]
        const right = left === rowLeft + 288 * (i % columns) && top === rowTop && (!above || above[1] < top)
        return right ? [] : [i]
      })
      assert.deepEqual(misplaced, [], `cards out of their place at ${columns} columns`)
      await app.screenshot(`catalog-resized-${size.width}`)
    }
    const keys = await cardKeys(app)
    assert.equal(new Set(keys).size, keys.length, 'no card twice')
  })

  test('a click and a drag both add to the meal plan; a second click takes the last one away', async () => {
    const app = await open()
    const [name] = await cardNames(app)
    const selected = () => app.execute(`return document.querySelector('.recipeCard').classList.contains('selected')`)
    await click(app, '.recipeCard h4')
    await waitFor(async () => (await mealPlan(app)).length === 1, { what: 'the clicked entry' })
    assert.equal(await selected(), true)
    assert.equal((await dragCardToMeals(app, '.recipeCard')).accepted, true)
    await waitFor(async () => (await mealPlan(app)).length === 2, { what: 'the dropped entry' })
    assert.deepEqual(await mealPlan(app), [['1x', name], ['1x', name]])
    await click(app, '.recipeCard h4')
    await waitFor(async () => (await mealPlan(app)).length === 1, { what: 'one entry left' })
    assert.equal(await selected(), true, 'still selected while an entry remains')
    await click(app, '.recipeCard h4')
    await waitFor(async () => (await mealPlan(app)).length === 0, { what: 'no entry left' })
    assert.equal(await selected(), false)
  })

  test('the details show the steps with their pictures and the names in strong type', async () => {
    const app = await open()
    // A listed recipe whose step texts name one of its tools.
    const listed = (await cardKeys(app)).map((k) => Number(k.split('.')[1]))
    const [{ idrecipe }] = await sql(
      file,
      `SELECT s.idrecipe FROM recipe_steps s JOIN recipe_tools rt ON rt.idrecipe = s.idrecipe JOIN tools t USING (idtool)
       WHERE s.idrecipe IN (${listed.join(', ')}) AND instr(s.long_desc, t.name) > 0 LIMIT 1`,
    )
    const card = `.recipeCard[data-idrecipe="${idrecipe}"]`
    await hover(app, card)
    await click(app, `${card} .zoom`)
    await waitFor(() => app.execute(`return !!document.querySelector('.recipeDetails .steps')`), { what: 'the details' })
    const [recipe] = await sql(file, `SELECT name FROM recipes WHERE idrecipe = ${idrecipe}`)
    const steps = await sql(file, `SELECT short_desc, long_desc, idimage FROM recipe_steps WHERE idrecipe = ${idrecipe} ORDER BY position`)
    const names = [
      ...(await sql(file, `SELECT t.name FROM recipe_tools rt JOIN tools t USING (idtool) WHERE rt.idrecipe = ${idrecipe}`)),
      ...(await sql(file, `SELECT i.name FROM recipe_ingredients ri JOIN ingredients i USING (idingredient) WHERE ri.idrecipe = ${idrecipe}`)),
    ].map((r) => r.name)
    await waitFor(
      () => app.execute(`return [...document.querySelectorAll('.recipeDetails img.stepImage')].every((i) => i.complete && i.naturalWidth > 0)`),
      { what: 'the step pictures' },
    )
    const shown = await app.execute(
      `return { title: document.querySelector('.recipeDetailsHeader h1').textContent,
                steps: [...document.querySelectorAll('.recipeDetails .step')].map((s) => ({
                  title: s.querySelector('h4').textContent, text: s.querySelector('p').textContent,
                  picture: !!s.querySelector('img.stepImage[src^="blob:"]'),
                  strong: [...s.querySelectorAll('p strong')].map((b) => b.textContent) })) }`,
    )
    assert.equal(shown.title, recipe.name)
    assert.deepEqual(
      shown.steps.map(({ title, text, picture }) => ({ title, text, picture })),
      steps.map((s) => ({ title: s.short_desc, text: s.long_desc, picture: s.idimage !== null })),
    )
    const strong = shown.steps.flatMap((s) => s.strong)
    assert.ok(strong.length > 0 && strong.every((word) => names.includes(word)), strong.join(', '))
    // A name that a step text mentions as a whole word is set in strong type there (or a name holding it).
    steps.forEach((step, i) => {
      for (const n of names.filter((n) => new RegExp(`\\b${n}\\b`).test(step.long_desc ?? ''))) {
        assert.ok(shown.steps[i].strong.some((w) => w.includes(n) || n.includes(w)), `${n} in step ${i}`)
      }
    })
    await app.screenshot('catalog-details')
    await app.execute(`document.querySelector('.recipeDetails .details').scrollIntoView()`)
    await app.screenshot('catalog-details-steps')
    await click(app, '.recipeDetailsHeader .close')
    await waitFor(() => app.execute(`return document.querySelector('.recipeDetails').offsetParent === null`), { what: 'the closed dialog' })
  })

  test('a search shows the matching recipes after the debounce', async () => {
    const app = await open()
    await sendKeys(app, '.searchBarInput', 'chickp')
    const expected = await sql(
      file,
      `SELECT idrecipe FROM recipes_index WHERE recipes_index MATCH 'chickp*' ORDER BY rank LIMIT 100`,
    )
    assert.ok(expected.length > 0)
    await waitFor(async () => (await cardKeys(app))[0] === `0.${expected[0].idrecipe}`, { what: 'the search result' })
    await settled('the search')
    const keys = await cardKeys(app)
    assert.deepEqual(keys, expected.slice(0, keys.length).map((r) => `0.${r.idrecipe}`))
    // A further key narrows the search: every term must match.
    await sendKeys(app, '.searchBarInput', ' lemo')
    const narrower = await sql(
      file,
      `SELECT idrecipe FROM recipes_index WHERE recipes_index MATCH 'chickp* AND lemo*' ORDER BY rank LIMIT 100`,
    )
    await waitFor(async () => (await cardKeys(app))[0] === `0.${narrower[0]?.idrecipe}`, { what: 'the narrower result' })
    await settled('the narrower search')
    assert.ok((await cardKeys(app)).every((k) => narrower.some((r) => `0.${r.idrecipe}` === k)))
    const padding = await app.execute(`return document.querySelector('.recipeToolbar').style.paddingRight`)
    assert.match(padding, /^\d+px$/)
    await app.screenshot('catalog-search')
  })
})

suite('catalogue in a bigger window', () => {
  let app
  after(async () => app?.stop())

  test('enlarging the window after the first page reads more cards without a scroll', async () => {
    const dataHome = await tempDataHome()
    const file = await prepareMainDatabase(dataHome, 'enlarge.db', { recipes: 3000, seed: 5 })
    // Cards without pictures are short: a filled last row alone no longer fills a bigger window.
    await sql(file, 'UPDATE recipes SET thumbnail = NULL')
    app = await startApp({ args: ['--databasePath', 'enlarge.db'], env: { XDG_DATA_HOME: dataHome } })
    await viewsShown(app)
    const area = () =>
      app.execute(
        `const s = document.querySelector('.recipeCatalogRoot .recipeCatalog')
         return { cards: document.querySelectorAll('.recipeCard').length, top: s.scrollTop,
                  overflows: s.scrollHeight > s.clientHeight }`,
      )
    const filled = async (what) => {
      await waitFor(async () => {
        const a = await area()
        return a.cards > 0 && a.overflows && !(await busy(app))
      }, { what })
      return area()
    }
    await waitFor(async () => (await area()).cards > 0 && !(await busy(app)), { what: 'the first page' })
    let before = await area()
    for (const size of [{ width: 1280, height: 1024 }, { width: 1920, height: 1080 }]) {
      await app.session.cmd('POST', '/window/rect', size)
      await waitFor(async () => (await area()).cards > before.cards, { what: `more cards at ${size.width}x${size.height}` })
      const now = await filled(`a full catalogue at ${size.width}x${size.height}`)
      assert.equal(now.top, 0, 'nothing scrolled')
      const keys = await cardKeys(app)
      assert.equal(new Set(keys).size, keys.length, 'no card twice')
      // Scrolled to the last card, drawn: more cards than the first screen held.
      await app.executeAsync(
        `const done = arguments[0]
         document.querySelector('.cards > .cardRows:last-child > div:last-child').scrollIntoView({ block: 'end' })
         requestAnimationFrame(() => requestAnimationFrame(() => done()))`,
      )
      await waitFor(async () => (await area()).top > 0 && !(await busy(app)), { what: 'the scroll' })
      await app.screenshot(`catalog-enlarged-${size.width}x${size.height}`)
      await app.execute(`document.querySelector('.recipeCatalogRoot .recipeCatalog').scrollTop = 0`)
      before = await area()
    }
  }, { timeout: 300000 })
})
