// The window with the keyboard alone: Tab reaches every control that a mouse
// can work, in reading order, each showing where the focus is, and Enter or
// Space works it.
import { waitFor } from '../lib/harness.mjs'
import { assert, suite, test } from '../lib/runner.mjs'
import { busy, cardNames, mealPlan, suiteWindow } from './viewsSupport.mjs'

const TAB = '\uE004'
const SHIFT = '\uE008'
const ENTER = '\uE007'
const SPACE = ' '
const RIGHT = '\uE014'

// The control that has the focus, named by what it is, and whether it shows
// the focus mark (an outline, or the widget kit's shadow).
const FOCUSED = `
  const e = document.activeElement
  if (!e || e === document.body) return null
  const card = e.closest('.recipeCard')
  const name = e.classList.contains('recipeCard') ? 'card ' + e.querySelector('h4').textContent
    : e.classList.contains('zoom') ? 'details ' + card.querySelector('h4').textContent
    : e.classList.contains('toggleSettings') ? 'settings'
    : e.classList.contains('searchBarInput') ? 'search'
    : e.matches('.addNew button') ? 'add'
    : e.classList.contains('el-tabs__item') ? 'tab ' + e.textContent.trim()
    : e.classList.contains('recipeName') ? 'entry ' + e.textContent
    : e.matches('.mealplanRecipe .add') ? 'more'
    : e.matches('.mealplanRecipe .remove') ? 'fewer'
    : e.matches('.groceryList .actions button') ? e.textContent.trim()
    : e.matches('.groceryItem input') ? 'have ' + e.closest('li').querySelector('.ingredient-name').textContent
    : e.matches('.recipeDetailsHeader .close') ? 'close'
    : e.tagName.toLowerCase() + '.' + [...e.classList].join('.')
  const s = getComputedStyle(e)
  const mark = e.matches(':focus-visible') && ((s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none')
  return { name, mark }`

suite('keyboard', () => {
  let app
  let names
  const open = suiteWindow('keys.db', { recipes: 3, seed: 4 }, {
    ready: async (opened) => {
      app = opened
      await waitFor(async () => (await cardNames(app)).length === 3 && !(await busy(app)), { what: 'the cards' })
      names = await cardNames(app)
    },
  })

  const press = (key, { shift = false } = {}) => {
    const keys = shift ? [SHIFT, key] : [key]
    return app.session.cmd('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...keys.reverse().map((value) => ({ type: 'keyUp', value }))],
        },
      ],
    })
  }
  const focused = () => app.execute(FOCUSED)
  // Tab from the top of the page to the last control, then past it.
  const walk = async () => {
    await app.execute(`document.activeElement?.blur(); window.scrollTo(0, 0)`)
    const stops = []
    for (let i = 0; i < 60; i++) {
      await press(TAB)
      const now = await focused()
      if (!now || stops.some((s) => s.name === now.name)) break
      stops.push(now)
    }
    return stops
  }
  // Tabs to the control of that name.
  const tabTo = async (name, { shift = false } = {}) => {
    for (let i = 0; i < 60 && (await focused())?.name !== name; i++) await press(TAB, { shift })
    assert.equal((await focused())?.name, name)
  }
  const details = () =>
    app.execute(`const h = document.querySelector('.recipeDetailsHeader h1'); return h && h.offsetParent !== null ? h.textContent : null`)

  test('Tab reaches every control in reading order, each with a focus mark', async () => {
    const app = await open()
    const cards = names.flatMap((n) => [`card ${n}`, `details ${n}`])
    const stops = await walk()
    await app.screenshot('keyboard-walk-end')
    assert.deepEqual(stops, ['settings', 'search', 'add', ...cards, 'tab Meals'].map((name) => ({ name, mark: true })))
  })

  test('Enter and Space work the cards, their details, the plan entries and the gear', async () => {
    const app = await open()
    const [first] = names
    await walk()
    await tabTo(`card ${first}`, { shift: true })
    await app.screenshot('keyboard-card')
    await press(ENTER)
    await waitFor(async () => (await mealPlan(app)).length === 1, { what: 'the entry' })
    await press(SPACE)
    await waitFor(async () => (await mealPlan(app)).length === 0, { what: 'no entry' })
    await press(ENTER)
    await waitFor(async () => (await mealPlan(app)).length === 1, { what: 'the entry again' })
    await press(TAB)
    assert.equal((await focused()).name, `details ${first}`)
    await app.screenshot('keyboard-details-icon')
    await press(SPACE)
    await waitFor(async () => (await details()) === first, { what: 'the details' })
    assert.equal((await mealPlan(app)).length, 1)
    await tabTo('close')
    await app.screenshot('keyboard-details-close')
    await press(ENTER)
    await waitFor(async () => (await details()) === null, { what: 'the closed details' })

    const stops = await walk()
    assert.deepEqual(
      stops.slice(-4).map((s) => s.name),
      ['tab Meals', `entry ${first}`, 'more', 'fewer'],
    )
    assert.ok(stops.every((s) => s.mark), JSON.stringify(stops))
    await tabTo('more', { shift: true })
    await app.screenshot('keyboard-plan-more')
    await press(ENTER)
    await waitFor(async () => (await mealPlan(app))[0]?.[0] === '2x', { what: '2x' })
    await press(TAB)
    await press(SPACE)
    await waitFor(async () => (await mealPlan(app))[0]?.[0] === '1x', { what: '1x' })
    await tabTo(`entry ${first}`, { shift: true })
    await press(ENTER)
    await waitFor(async () => (await details()) === first, { what: 'the details from the plan' })
    await press('\uE00C') // Escape, the dialog's own
    await waitFor(async () => (await details()) === null, { what: 'the closed details' })

    await app.execute(`document.activeElement?.blur(); window.scrollTo(0, 0)`)
    await press(TAB)
    assert.equal((await focused()).name, 'settings')
    await press(ENTER)
    await waitFor(() => app.execute(`return !!document.querySelector('.settingsPage h1')`), { what: 'the settings page' })
    await app.screenshot('keyboard-settings')
    await press(SPACE)
    await waitFor(() => app.execute(`return !document.querySelector('.settingsPage') && document.querySelector('.recipeCatalogRoot').offsetParent !== null`), {
      what: 'the catalogue',
    })
  })

  test('the grocery list: its tab, copy, order and every tick from the keyboard', async () => {
    const app = await open()
    if ((await mealPlan(app)).length === 0) {
      await walk()
      await tabTo(`card ${names[0]}`, { shift: true })
      await press(ENTER)
      await waitFor(async () => (await mealPlan(app)).length === 1, { what: 'the entry' })
    }
    await tabTo('tab Meals')
    await press(RIGHT)
    await waitFor(async () => (await focused())?.name === 'tab Groceries', { what: 'the groceries tab' })
    await waitFor(() => app.execute(`return document.querySelectorAll('.groceryList .groceryItem').length > 0`), { what: 'the list' })
    const ingredients = await app.execute(`return [...document.querySelectorAll('.groceryItem .ingredient-name')].map((n) => n.textContent)`)
    const stops = []
    for (let i = 0; i < ingredients.length + 2; i++) {
      await press(TAB)
      stops.push(await focused())
    }
    assert.deepEqual(stops, ['Copy', 'Order on Instacart', ...ingredients.map((n) => `have ${n}`)].map((name) => ({ name, mark: true })))
    await app.screenshot('keyboard-groceries')
    await press(SPACE)
    await waitFor(() => app.execute(`return document.querySelector('.groceryItem:last-child').classList.contains('alreadyHas')`), { what: 'the tick' })
    await tabTo('Copy', { shift: true })
    await press(ENTER)
    await waitFor(() => app.execute(`return document.querySelector('.el-notification__title')?.textContent === 'Copied!'`), { what: 'the copy' })
  })
})
