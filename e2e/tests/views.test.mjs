import { existsSync } from 'node:fs'
import fs from 'node:fs/promises'
import path from 'node:path'

import { startApp, tempDataHome, waitFor } from '../lib/harness.mjs'
import { after, assert, suite, test } from '../lib/runner.mjs'
import {
  cardKeys,
  busy,
  cardNames,
  click,
  dragCardToMeals,
  ENTER,
  openAddMenu,
  picturesDrawn,
  mealPlan,
  prepareMainDatabase,
  sendKeys,
  sql,
  viewsShown,
} from './viewsSupport.mjs'

// Plans the first card's recipe in a window just started and presses the order button of its
// grocery list.
async function orderFirstRecipe(app) {
  await viewsShown(app)
  await waitFor(async () => (await cardNames(app)).length > 0, { what: 'the cards' })
  await click(app, '.cards > .cardRows:first-child > div:nth-child(1) .recipeCard')
  await waitFor(async () => (await mealPlan(app)).length === 1, { what: 'the meal plan entry' })
  await click(app, '#tab-groceries')
  await click(app, '.instacartOrder')
}

// The error message's text, once one shows.
const errorShown = (app) =>
  waitFor(() => app.execute(`return document.querySelector('.el-message--error')?.textContent.trim()`), { what: 'the error message' })

suite('views', () => {
  let dataHome
  let file
  let app
  const ARGS = ['--test', '--databasePath', 'views.db']
  const open = async () => {
    if (app) return app
    dataHome ??= await tempDataHome()
    file ??= await prepareMainDatabase(dataHome, 'views.db', { recipes: 60, seed: 7 })
    app = await startApp({ args: ARGS, env: { XDG_DATA_HOME: dataHome } })
    await viewsShown(app)
    return app
  }
  const restart = async () => {
    await app?.stop()
    app = undefined
    return open()
  }
  after(async () => app?.stop())

  test('starts on the prepared database with the test flag: catalogue, sidebar, details closed', async () => {
    const app = await open()
    assert.equal(await app.execute('return window.NODE_ENV'), 'test')
    // The first page, then further pages until the catalogue is full.
    await waitFor(async () => (await cardNames(app)).length > 0 && !(await busy(app)), { what: 'the first pages' })
    const names = await cardNames(app)
    const byName = await sql(file, `SELECT name FROM recipes ORDER BY name ASC LIMIT ${names.length}`)
    assert.deepEqual(names, byName.map((r) => r.name))
    const page = await app.execute(
      `return { title: document.querySelector('.mainBar h1').textContent,
                sidebar: document.querySelector('.slidein.sidebar.open .mealplanSidebar .noRecipes')?.textContent,
                tabs: [...document.querySelectorAll('.tabs .el-tabs__item')].map((t) => t.textContent.trim()),
                dialogs: [...document.querySelectorAll('.el-dialog')].filter((d) => d.offsetParent !== null).length,
                font: getComputedStyle(document.getElementById('app')).fontFamily }`,
    )
    assert.deepEqual(page, {
      title: 'platewright',
      sidebar: 'No recipes selected.',
      tabs: ['Meals', 'Groceries'],
      dialogs: 0,
      font: 'Avenir, Helvetica, Arial, sans-serif',
    })
    await waitFor(() => app.execute(`return [...document.querySelectorAll('img.thumbnail')].every((i) => i.complete && i.naturalWidth > 0)`), {
      what: 'the thumbnails',
    })
    await app.screenshot('views-start')
  })

  test('a failing start-up step shows why in the window: the database path, or the refused command line', async () => {
    const report = /^failed to parse arguments: error: unexpected argument '--bogus' found\n.*Usage: .*For more information, try '--help'\./s
    for (const [name, args, reason, message, shown] of [
      ['bad-folder', ['--databasePath', '/nonexistent-folder/x.db'], /Unhandled error: .+/, /./, '/nonexistent-folder/x.db'],
      ['bad-argument', ['--bogus'], /Unhandled error: failed to parse arguments: error: unexpected argument '--bogus' found/, report, null],
    ]) {
      const failed = await startApp({ args, env: { XDG_DATA_HOME: await tempDataHome() } })
      try {
        await waitFor(() => /Unhandled error: /.test(failed.stderr), { what: `the error of ${name}` })
        assert.match(failed.stderr, reason)
        const view = await waitFor(
          () =>
            failed.execute(`const v = document.querySelector('#app .startupFailure')
              return v && { message: v.querySelector('.message').textContent,
                            path: v.querySelector('.databasePath')?.textContent ?? null }`),
          { what: `the failure view of ${name}` },
        )
        assert.match(view.message, message)
        assert.equal(view.path, shown)
        await failed.screenshot(`views-failed-${name}`)
      } finally {
        await failed.stop()
      }
    }
  }, { timeout: 300000 })

  test('the settings toggle hides the catalogue and brings it back as it was', async () => {
    const app = await open()
    const place = () =>
      app.execute(
        `const s = document.querySelector('.recipeCatalogRoot .recipeCatalog')
         return { top: s.scrollTop, cards: document.querySelectorAll('.recipeCard').length,
                  shown: document.querySelector('.recipeCatalogRoot').offsetParent !== null,
                  settings: !!document.querySelector('.settingsPage h1') }`,
      )
    // Until the first page is read and its pictures drawn the cards may be too short to scroll that far.
    const room = () =>
      app.execute(`const s = document.querySelector('.recipeCatalogRoot .recipeCatalog')
                   return s.scrollHeight - s.clientHeight`)
    await waitFor(async () => !(await busy(app)) && (await picturesDrawn(app)) && (await room()) >= 600, {
      what: 'the cards to scroll through',
    })
    await app.execute(`document.querySelector('.recipeCatalogRoot .recipeCatalog').scrollTop = 600`)
    await waitFor(async () => (await place()).top === 600, { what: 'the scroll' })
    const before = await place()
    await click(app, '.toggleSettings')
    await waitFor(async () => (await place()).settings, { what: 'the settings page' })
    assert.equal((await place()).shown, false)
    assert.equal(await app.execute(`return document.querySelector('.toggleSettings').classList.contains('showingSettings')`), true)
    await app.screenshot('views-settings')
    await click(app, '.toggleSettings')
    await waitFor(async () => !(await place()).settings, { what: 'the catalogue' })
    assert.deepEqual(await place(), { ...before, shown: true, settings: false })
  })

  test('the catalogue scrolls in one area: the search bar and the cards 64 px in from the left', async () => {
    const app = await open()
    await waitFor(async () => (await cardNames(app)).length > 0, { what: 'the cards' })
    const layout = await app.execute(
      `const root = document.querySelector('.recipeCatalogRoot')
       const left = root.getBoundingClientRect().left
       const scrolling = [root, ...root.querySelectorAll('*')].filter(
         (e) => e.getClientRects().length > 0 && ['auto', 'scroll'].includes(getComputedStyle(e).overflowY))
       return { classes: [...root.classList], scrolling: scrolling.map((e) => [...e.classList].join('.')),
                rootPadding: getComputedStyle(root).padding,
                searchBar: document.querySelector('.searchBar').getBoundingClientRect().left - left,
                card: document.querySelector('.recipeCard').getBoundingClientRect().left - left }`,
    )
    assert.deepEqual(layout, { classes: ['recipeCatalogRoot'], scrolling: ['recipeCatalog'], rootPadding: '0px', searchBar: 64, card: 64 })
  })

  test('the Add menu opens the Recipe Bundles dialog, and the dialog closes again', async () => {
    const app = await open()
    const dialog = () =>
      app.execute(
        `const d = document.querySelector('.recipeBundleDialog')
         return d && d.offsetParent !== null ? d.querySelector('.importDialogTitle h2').textContent : null`,
      )
    assert.equal(await dialog(), null)
    await openAddMenu(app)
    assert.equal(await app.execute(`return document.querySelector('.addNew .text-label').textContent`), 'Add')
    await click(app, '.show-recipe-bundles-item')
    await waitFor(async () => (await dialog()) === 'Recipe Bundles', { what: 'the dialog' })
    await app.screenshot('views-bundle-dialog')
    await click(app, '.recipeBundleDialog .el-dialog__headerbtn')
    await waitFor(async () => (await dialog()) === null, { what: 'the closed dialog' })
  })

  test('a dropped recipe joins the meal plan; its quantity goes up and down', async () => {
    const app = await open()
    await waitFor(async () => !(await busy(app)) && (await cardKeys(app)).length > 0, { what: 'the cards' })
    const [key] = await cardKeys(app)
    const [name] = await cardNames(app)
    const drag = await dragCardToMeals(app, '.recipeCard')
    assert.deepEqual(drag, { data: key, accepted: true, hint: 'Drop to add to your mealplan!' })
    await waitFor(async () => (await mealPlan(app)).length === 1, { what: 'the new entry' })
    assert.deepEqual(await mealPlan(app), [['1x', name]])
    assert.equal(await app.execute(`return document.querySelector('.dropIndicator')`), null)
    assert.equal(await app.execute(`return document.querySelector('.recipeCard').classList.contains('selected')`), true)
    // The entry's name opens the same details dialog as a card's zoom icon.
    const details = () =>
      app.execute(`const h = document.querySelector('.recipeDetailsHeader h1'); return h && h.offsetParent !== null ? h.textContent : null`)
    await click(app, '.mealplanRecipe .recipeName')
    await waitFor(async () => (await details()) === name, { what: 'the details' })
    assert.equal(await app.execute('return location.hash'), '')
    await click(app, '.recipeDetailsHeader .close')
    await waitFor(async () => (await details()) === null, { what: 'the closed details' })
    await click(app, '.mealplanRecipe .add')
    await waitFor(async () => (await mealPlan(app))[0]?.[0] === '2x', { what: '2x' })
    await app.screenshot('views-mealplan')
    await click(app, '.mealplanRecipe .remove')
    await waitFor(async () => (await mealPlan(app))[0]?.[0] === '1x', { what: '1x' })
    await click(app, '.mealplanRecipe .remove')
    await waitFor(async () => (await mealPlan(app)).length === 0, { what: 'the empty plan' })
    assert.equal(await app.execute(`return document.querySelector('.meals .noRecipes').textContent`), 'No recipes selected.')
  })

  test('a meal-plan entry dragged over the catalogue shows the overlay and is removed by the drop', async () => {
    // Started anew, so that the entry's id does not hang on the tests before: the restored plan's
    // entries are numbered from 0, and the next entry takes the number after the highest (1 when empty).
    const app = await restart()
    await waitFor(async () => (await cardKeys(app)).length > 0, { what: 'the first page' })
    const planned = await mealPlan(app)
    const id = String(Math.max(planned.length, 1))
    await click(app, '.recipeCard h4')
    await waitFor(async () => (await mealPlan(app)).length === planned.length + 1, { what: 'the entry' })
    const drag = (x, y, type) =>
      app.execute(
        `const [x, y, type, id] = arguments
         const dataTransfer = new DataTransfer()
         dataTransfer.setData(type, id)
         const at = { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer }
         const target = document.elementFromPoint(x, y)
         const over = new DragEvent('dragover', at)
         target.dispatchEvent(over)
         const message = document.querySelector('.overlayMessageContainer .overlayMessage')?.textContent ?? null
         const overlay = !!document.querySelector('.homepage > .overlay')
         window.__drop = () => target.dispatchEvent(new DragEvent('drop', at))
         return { message, overlay, accepted: over.defaultPrevented }`,
        x,
        y,
        type,
        id,
      )
    assert.deepEqual(await drag(300, 400, 'text/plain'), { message: null, overlay: false, accepted: false })
    assert.deepEqual(await drag(800, 400, 'application/chosen-recipe'), { message: null, overlay: false, accepted: false })
    assert.deepEqual(await drag(300, 400, 'application/chosen-recipe'), {
      message: 'Drop to remove recipe',
      overlay: true,
      accepted: true,
    })
    await app.screenshot('views-remove-overlay')
    await app.execute('window.__drop()')
    await waitFor(async () => (await mealPlan(app)).length === planned.length, { what: 'the removed entry' })
    assert.equal(await app.execute(`return document.querySelector('.homepage > .overlay')`), null)
  })

  test('the grocery list ticks an ingredient and copies the rest', async () => {
    const app = await open()
    const planned = (await mealPlan(app)).length
    await click(app, '.cards > .cardRows:first-child > div:nth-child(2) .recipeCard')
    await click(app, '.cards > .cardRows:first-child > div:nth-child(3) .recipeCard')
    await waitFor(async () => (await mealPlan(app)).length === planned + 2, { what: 'two more entries' })
    await click(app, '#tab-groceries')
    const items = () =>
      app.execute(
        `return [...document.querySelectorAll('.groceryList .groceryItem')].map((li) => ({
           name: li.querySelector('.ingredient-name').textContent, has: li.classList.contains('alreadyHas'),
           struck: getComputedStyle(li).textDecorationLine, parens: li.querySelector('.amountInParens').textContent }))`,
      )
    await waitFor(async () => (await items()).length > 1, { what: 'the grocery list' })
    const names = (await items()).map((i) => i.name)
    assert.deepEqual(names, [...names].sort())
    await click(app, '.groceryList .groceryItem:first-child input[type=checkbox]')
    await waitFor(async () => (await items())[0].has, { what: 'the tick' })
    const [ticked, ...rest] = await items()
    assert.equal(ticked.struck, 'line-through')
    assert.ok(rest.every((i) => !i.has && i.struck === 'none'))
    await app.execute(
      `window.__copied = []
       document.addEventListener('copy', () => window.__copied.push(document.activeElement.value), true)`,
    )
    await click(app, '.groceryList .actions button:first-child')
    await waitFor(() => app.execute(`return document.querySelector('.el-notification__title')?.textContent === 'Copied!'`), {
      what: 'the notification',
    })
    const [copied] = await app.execute('return window.__copied')
    const lines = copied.split('\n')
    assert.equal(lines.length, rest.length)
    lines.forEach((line, i) => assert.ok(line === rest[i].name || line.endsWith(` ${rest[i].name}`), line))
    assert.equal(await app.execute(`return document.querySelectorAll('textarea').length`), 0)
    const link = new URL(await app.execute(`return document.querySelector('.instacartOrder').dataset.href`))
    assert.deepEqual(link.searchParams.getAll('ingredients[]').length, rest.length)
    await app.screenshot('views-groceries')
  })

  test('the order button says so when no browser can be opened', async () => {
    // Neither xdg-open nor gio on the program's PATH: only the driver that starts it.
    const bin = path.join(await tempDataHome(), 'bin')
    await fs.mkdir(bin)
    const driver = (process.env.PATH ?? '').split(':').map((d) => path.join(d, 'WebKitWebDriver')).find((f) => existsSync(f))
    await fs.symlink(driver, path.join(bin, 'WebKitWebDriver'))
    const home = await tempDataHome()
    await prepareMainDatabase(home, 'order.db', { recipes: 3, seed: 2 })
    const lonely = await startApp({ args: ['--databasePath', 'order.db'], env: { XDG_DATA_HOME: home, PATH: bin } })
    try {
      await orderFirstRecipe(lonely)
      const shown = await errorShown(lonely)
      assert.match(shown, /^The order page could not be opened: \S/)
      await waitFor(() => lonely.execute(`return !document.querySelector('.instacartOrder').disabled`), { what: 'the button again' })
      await lonely.screenshot('views-order-failed')
    } finally {
      await lonely.stop()
    }
  })

  test('the order button says so when the link opener fails, and the window answers while the opener runs', async () => {
    const home = await tempDataHome()
    const bin = path.join(home, 'bin')
    const release = path.join(home, 'release')
    await fs.mkdir(bin)
    // Waits for the test's word, then ends as xdg-open does when its handler fails.
    await fs.writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh\nwhile [ ! -e '${release}' ]; do sleep 0.05; done\nexit 4\n`, { mode: 0o755 })
    await prepareMainDatabase(home, 'order.db', { recipes: 3, seed: 2 })
    const failing = await startApp({ args: ['--databasePath', 'order.db'], env: { XDG_DATA_HOME: home, PATH: `${bin}:${process.env.PATH}` } })
    try {
      await orderFirstRecipe(failing)
      await waitFor(() => failing.execute(`return document.querySelector('.instacartOrder').disabled`), { what: 'the opening' })
      // The opener is waited for away from the main thread, which still answers the page.
      assert.equal((await failing.invoke('plugin:path|resolve_directory', { directory: 14 })).ok, true)
      assert.equal(await failing.execute(`return document.querySelector('.el-message--error')`), null)
      await fs.writeFile(release, '')
      const shown = await errorShown(failing)
      assert.equal(shown, 'The order page could not be opened: Scoped shell IO error: xdg-open exited with status 4')
      await waitFor(() => failing.execute(`return !document.querySelector('.instacartOrder').disabled`), { what: 'the button again' })
      await failing.screenshot('views-order-opener-failed')
    } finally {
      await fs.writeFile(release, '')
      await failing.stop()
    }
  })

  test('a changed setting is still there after a restart', async () => {
    let app = await open()
    await click(app, '.toggleSettings')
    await waitFor(() => app.execute(`return !!document.querySelector('.settingsPage input[name=delivery_zipcode]')`), {
      what: 'the settings',
    })
    const headings = await app.execute(
      `return [...document.querySelectorAll('.settingsGroup')].map((g) =>
         [g.querySelector('h2').textContent, ...[...g.querySelectorAll('h4')].map((h) => h.textContent)])`,
    )
    assert.deepEqual(headings, [['Delivery', 'Zipcode', 'Default Grocery Store']])
    await sendKeys(app, '.settingsPage input[name=delivery_zipcode]', '94103' + ENTER)
    await click(app, '.settingsPage select[name=delivery_default_retailer] option:nth-child(2)')
    const stored = () => sql(file, 'SELECT name, value FROM settings ORDER BY name')
    await waitFor(async () => (await stored()).length === 2, { what: 'the stored settings' })
    assert.deepEqual(await stored(), [
      { name: 'delivery_default_retailer', value: '"233"' },
      { name: 'delivery_zipcode', value: '"94103"' },
    ])
    app = await restart()
    await click(app, '.toggleSettings')
    await waitFor(() => app.execute(`return !document.querySelector('.settingsPage h1 .loading') && !!document.querySelector('.settingsPage select')`), {
      what: 'the loaded settings',
    })
    const shown = await app.execute(
      `return [document.querySelector('input[name=delivery_zipcode]').value, document.querySelector('select[name=delivery_default_retailer]').value]`,
    )
    assert.deepEqual(shown, ['94103', '233'])
    const link = new URL(await app.execute(`return document.querySelector('.instacartOrder').dataset.href`))
    assert.equal(link.searchParams.get('current_zip_code'), '94103')
    assert.equal(link.searchParams.get('current_retailer_id'), '233')
    await app.screenshot('views-settings-restored')
    assert.ok(!app.stderr.includes('Unhandled error'), app.stderr)
  })
})
