import { execFile } from 'node:child_process'
import fs from 'node:fs/promises'
import path from 'node:path'
import { promisify } from 'node:util'

import { paths, startApp, tempDataHome, waitFor } from '../lib/harness.mjs'
import { after, assert, suite, test } from '../lib/runner.mjs'
import { startBundleServer } from '../../web/src/testing/bundleServer.mjs'
import { APP_FOLDER, cardNames, click, hover, mealPlan, openAddMenu, prepareMainDatabase, sendKeys, sql, viewsShown } from './viewsSupport.mjs'

const run = promisify(execFile)
const BUNDLE_PATH = '/s/c3nuq5rtz7mdy0a/plated.db.zip'
const THUMBNAIL_PATH = '/s/r7mgeb2yd5tnhq0/plated-meal-kit-e1551284595675-600x300.jpeg'

async function openBundleDialog(app) {
  await openAddMenu(app)
  await click(app, '.show-recipe-bundles-item')
  await waitFor(() => app.execute(`return document.querySelector('.recipeBundleDialog')?.offsetParent != null`), {
    what: 'the Recipe Bundles dialog',
  })
}

const cardLabel = (app) =>
  app.execute(`return document.querySelector('.recipe-bundle-search .card-whole .download-link button')?.textContent.trim() ?? null`)

suite('recipe bundles', () => {
  // What the tests share is made by the first test that needs it, so that each one also runs alone.
  let server
  let bytes
  let file
  let app
  let dataHome
  // Whether the window's data folder owns the bundle, downloaded and registered.
  let owned = false
  const env = () => ({ LADLEWISE_BUNDLE_HOST: server.origin, no_proxy: '127.0.0.1' })
  after(async () => {
    await app?.stop()
    await server?.close()
  })

  // The file-sharing host with the bundle's picture; the bundle, a recipe database zipped as the
  // host hands it out, is in `bytes`, its database in `file`.
  async function bundleHost() {
    if (server) return
    const scratch = await tempDataHome()
    file = await prepareMainDatabase(scratch, 'plated.db', { recipes: 60, seed: 21 })
    const zip = path.join(scratch, 'plated.db.zip')
    await run('zip', ['-q', '-j', zip, file])
    bytes = await fs.readFile(zip)
    server = await startBundleServer()
    server.serve(THUMBNAIL_PATH, await fs.readFile(path.join(paths.root, 'web/src/testing/fixtures/pic-1.jpg')))
  }

  // A window on a new data folder with five recipes of its own.
  async function newWindow() {
    await app?.stop()
    owned = false
    dataHome = await tempDataHome()
    await prepareMainDatabase(dataHome, 'platewright.db', { recipes: 5, seed: 3 })
    app = await startApp({ env: { ...env(), XDG_DATA_HOME: dataHome } })
    await viewsShown(app)
  }

  async function downloadUntilOwned() {
    await openBundleDialog(app)
    await waitFor(async () => (await cardLabel(app)) !== null, { what: 'the bundle card' })
    assert.equal(await cardLabel(app), 'Download')
    await click(app, '.recipe-bundle-search .download-link button')
    await waitFor(async () => (await cardLabel(app)) === 'Owned', { what: 'the card Owned' })
    await click(app, '.recipeBundleDialog .el-dialog__headerbtn')
  }

  async function windowOwningTheBundle() {
    await bundleHost()
    if (owned) return
    server.serve(BUNDLE_PATH, bytes)
    await newWindow()
    await downloadUntilOwned()
    owned = true
  }

  test('the dialog lists the bundle; its download shows progress, ends Owned, and the catalogue finds its recipes', async () => {
    await bundleHost()
    const half = Math.floor(bytes.length / 2)
    server.serve(BUNDLE_PATH, bytes, { holdAfter: half })
    await newWindow()
    await openBundleDialog(app)
    const card = () =>
      app.execute(
        `const whole = document.querySelector('.recipe-bundle-search .card-whole')
         if (!whole) return null
         const img = whole.querySelector('.thumbnail img'), button = whole.querySelector('.download-link button')
         const bar = whole.querySelector('.download-progress-bar')
         return { name: whole.querySelector('h3').textContent, classes: [...whole.querySelector('.bundle-card').classList],
                  picture: img.complete && img.naturalWidth > 0, label: button.textContent.trim(), disabled: button.disabled,
                  // The browser writes 50.00% back as 50%.
                  bar: bar ? parseFloat(bar.style.width) : null,
                  error: whole.querySelector('.download-link .error')?.textContent ?? null }`,
      )
    // The bundle's card in one of its states, always with its picture and no error.
    const plated = (state) => ({ name: 'Plated', picture: true, error: '', ...state })
    await waitFor(async () => (await card())?.picture, { what: 'the bundle card with its picture' })
    assert.deepEqual(await card(), plated({ classes: ['bundle-card'], label: 'Download', disabled: false, bar: null }))

    await click(app, '.recipe-bundle-search .download-link button')
    const halfway = Number(((half / bytes.length) * 100).toFixed(2))
    await waitFor(async () => (await card()).bar === halfway, { what: `the bar at ${halfway}` })
    assert.deepEqual(
      await card(),
      plated({ classes: ['bundle-card', 'downloading'], label: 'Downloading...', disabled: true, bar: halfway }),
    )
    await app.screenshot('bundles-downloading')

    server.release()
    // The card turns Owned when the bundle is registered and stops downloading once the set-up has ended.
    await waitFor(async () => {
      const { label, classes } = await card()
      return label === 'Owned' && !classes.includes('downloading')
    }, { what: 'the owned card, done downloading' })
    assert.deepEqual(await card(), plated({ classes: ['bundle-card', 'owned'], label: 'Owned', disabled: true, bar: null }))
    await app.screenshot('bundles-owned')
    assert.deepEqual(
      server.requests.filter((r) => r.path === BUNDLE_PATH),
      [{ path: BUNDLE_PATH, range: null }],
    )
    owned = true

    await click(app, '.recipeBundleDialog .el-dialog__headerbtn')
    const [{ name }] = await sql(file, 'SELECT name FROM recipes ORDER BY idrecipe DESC LIMIT 1')
    await sendKeys(app, '.searchBarInput', `"${name}"`)
    // Read with the card in one go: a search for a part of the text typed so far may show it
    // before the search for the whole text empties the list and fills it again.
    const from = await waitFor(
      () =>
        app.execute(
          `const h = [...document.querySelectorAll('.recipeCard h4')].find((h) => h.textContent === arguments[0])
           return h ? h.closest('.recipeCard').dataset.iddatabase : null`,
          name,
        ),
      { what: `the bundle's recipe "${name}" in the catalogue` },
    )
    assert.notEqual(from, '0', 'the recipe comes from the registered bundle')
  })

  test('a damaged bundle file leaves the main recipes shown, names the bundle, and a new download makes it Owned again, its plan entries back', async () => {
    await windowOwningTheBundle()
    owned = false
    await app.stop()
    const folder = path.join(dataHome, APP_FOLDER)
    const main = path.join(folder, 'platewright.db')
    const mainNames = (await sql(main, 'SELECT name FROM recipes')).map((r) => r.name)
    const [{ iddatabase, relative_path: registered }] = await sql(main, 'SELECT iddatabase, relative_path FROM secondary_databases')
    const bundleFile = path.isAbsolute(registered) ? registered : path.join(folder, registered)
    // A plan of a bundle recipe and a main one, in that order.
    const [planned] = await sql(bundleFile, 'SELECT idrecipe, name FROM recipes ORDER BY idrecipe LIMIT 1')
    const [own] = await sql(main, 'SELECT idrecipe, name FROM recipes ORDER BY idrecipe LIMIT 1')
    const plan = {
      idobject: 'mealplan',
      chosenRecipes: [
        { iddatabase, idrecipe: planned.idrecipe, substitutions: [], quantity: 2 },
        { iddatabase: 0, idrecipe: own.idrecipe, substitutions: [], quantity: 1 },
      ],
    }
    await sql(main, `INSERT OR REPLACE INTO simple_objects (idobject, json_data) VALUES ('mealplan', '${JSON.stringify(plan)}')`)
    const { size } = await fs.stat(bundleFile)
    await fs.truncate(bundleFile, Math.floor(size / 2))

    app = await startApp({ env: { ...env(), XDG_DATA_HOME: dataHome } })
    await viewsShown(app)
    const message = () => app.execute(`return document.querySelector('.el-message--error.damaged-database')?.textContent.trim() ?? null`)
    await waitFor(async () => (await message()) !== null, { what: 'the damaged-bundle message' })
    assert.match(await message(), /^The Plated recipes are left out: their database is damaged \(.+\)\. Download the bundle again to replace it\.$/)
    await waitFor(async () => (await cardNames(app)).length > 0, { what: 'the catalogue' })
    assert.deepEqual((await cardNames(app)).sort(), [...mainNames].sort())
    // The bundle's entry waits aside, neither shown nor stored away.
    assert.deepEqual(await mealPlan(app), [['1x', own.name]])

    server.serve(BUNDLE_PATH, bytes)
    await openBundleDialog(app)
    await waitFor(async () => (await cardLabel(app)) !== null, { what: 'the bundle card' })
    assert.equal(await cardLabel(app), 'Download')
    await click(app, '.recipe-bundle-search .download-link button')
    await waitFor(async () => (await cardLabel(app)) === 'Owned', { what: 'the card Owned again' })
    const back = [['2x', planned.name], ['1x', own.name]]
    await waitFor(async () => JSON.stringify(await mealPlan(app)) === JSON.stringify(back), { what: "the bundle's plan entry back in its place" })
    await click(app, '.recipeBundleDialog .el-dialog__headerbtn')
    owned = true
    const [{ name }] = await sql(bundleFile, 'SELECT name FROM recipes ORDER BY idrecipe DESC LIMIT 1')
    await sendKeys(app, '.searchBarInput', `"${name}"`)
    await waitFor(
      () => app.execute(`return [...document.querySelectorAll('.recipeCard h4')].some((h) => h.textContent === arguments[0])`, name),
      { what: `the bundle's recipe "${name}" back in the catalogue` },
    )
  })

  test('a bundle whose recipe names are computed, 20 MB each, is refused on its card and the main database does not grow', async () => {
    await bundleHost()
    await app?.stop()
    owned = false
    const scratch = await tempDataHome()
    const file = await prepareMainDatabase(scratch, 'plated.db', { recipes: 40, seed: 5 })
    await sql(
      file,
      `PRAGMA foreign_keys = OFF; DROP TABLE recipes;
       CREATE TABLE recipes (idrecipe INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT GENERATED ALWAYS AS (printf('%.*c', 20000000, 'x')) VIRTUAL, subtitle TEXT, description TEXT, estimated_time_max INTEGER, estimated_time_min INTEGER, calories INTEGER, thumbnail INTEGER, imported_path TEXT NULL);
       WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 40) INSERT INTO recipes (idrecipe) SELECT i FROM n; VACUUM;`,
    )
    const zip = path.join(scratch, 'plated.db.zip')
    await run('zip', ['-q', '-j', zip, file])
    server.serve(BUNDLE_PATH, await fs.readFile(zip))

    const home = await tempDataHome()
    await prepareMainDatabase(home, 'platewright.db', { recipes: 5, seed: 3 })
    const main = path.join(home, APP_FOLDER, 'platewright.db')
    const stored = async () => {
      let bytes = 0
      for (const suffix of ['', '-wal']) bytes += await fs.stat(main + suffix).then((st) => st.size, () => 0)
      return bytes
    }
    dataHome = home
    app = await startApp({ env: { ...env(), XDG_DATA_HOME: home } })
    await viewsShown(app)
    const before = await stored()
    await openBundleDialog(app)
    await waitFor(async () => (await cardLabel(app)) === 'Download', { what: 'the bundle card' })
    await click(app, '.recipe-bundle-search .download-link button')
    await waitFor(async () => (await cardLabel(app)) === 'Retry', { what: 'the refused bundle' })
    await hover(app, '.recipe-bundle-search .download-link .error .el-icon')
    const tip = () => app.execute(`return [...document.querySelectorAll('.el-popper')].find((p) => p.offsetParent !== null)?.textContent.trim() ?? null`)
    await waitFor(async () => (await tip()) !== null, { what: 'the error tooltip' })
    assert.match(await tip(), /^plated\.db is not a recipe database: recipes\.name is a generated column$/)
    assert.deepEqual(await sql(main, 'SELECT count(*) AS n FROM secondary_databases'), [{ n: 0 }])
    assert.ok((await stored()) - before < 1 << 20, `the main database grew from ${before} to ${await stored()} bytes`)
  })

  test("the page's content policy: another origin is out of reach, the bundle host's pictures and the page's own files are not", async () => {
    await bundleHost()
    if (!app) await newWindow()
    const other = await startBundleServer()
    try {
      other.serve('/x', Buffer.from('secret'))
      other.serve('/pic.jpg', await fs.readFile(path.join(paths.root, 'web/src/testing/fixtures/pic-1.jpg')))
      const reach = (url) =>
        app.executeAsync(
          `const [url, done] = arguments
           const img = (src) => new Promise((res) => { const i = new Image(); i.onload = () => res('loaded'); i.onerror = () => res('refused'); i.src = src })
           const get = (opts) => fetch(url + '/x', opts).then(() => 'reached', () => 'refused')
           Promise.all([get({}), get({ mode: 'no-cors' }), img(url + '/pic.jpg')]).then(done)`,
          url,
        )
      const before = other.requests.length
      assert.deepEqual(await reach(other.origin), ['refused', 'refused', 'refused'])
      assert.equal(other.requests.length, before, 'nothing reached the other host')
      server.serve('/pic.jpg', await fs.readFile(path.join(paths.root, 'web/src/testing/fixtures/pic-1.jpg')))
      assert.equal((await reach(server.origin))[2], 'loaded', "the bundle host's picture")
      assert.deepEqual(await reach('ladlewise://localhost'), ['reached', 'reached', 'refused'], 'the page fetches its own files')
      // The kit's style sheets apply under the policy (its menus and dialog work in the tests above).
      assert.equal(await app.execute(`return getComputedStyle(document.querySelector('.el-tabs__item')).height`), '40px')
    } finally {
      await other.close()
    }
  })

  test('a transfer the server stops feeding ends at the stall limit with its error on the card; Retry goes on from the partial file to Owned', async () => {
    await app?.stop()
    const scratch = await tempDataHome()
    const file = await prepareMainDatabase(scratch, 'plated.db', { recipes: 20, seed: 8 })
    const zip = path.join(scratch, 'plated.db.zip')
    await run('zip', ['-q', '-j', zip, file])
    const whole = await fs.readFile(zip)
    const half = Math.floor(whole.length / 2)
    const stalling = await startBundleServer()
    try {
      // Half the file, then nothing: the server holds the rest for good.
      stalling.serve(BUNDLE_PATH, whole, { holdAfter: half })
      const home = await tempDataHome()
      await prepareMainDatabase(home, 'platewright.db', { recipes: 5, seed: 4 })
      app = await startApp({
        env: { LADLEWISE_BUNDLE_HOST: stalling.origin, no_proxy: '127.0.0.1', LADLEWISE_DOWNLOAD_STALL_SECONDS: '2', XDG_DATA_HOME: home },
      })
      await viewsShown(app)
      await openBundleDialog(app)
      await waitFor(async () => (await cardLabel(app)) === 'Download', { what: 'the bundle card' })
      await click(app, '.recipe-bundle-search .download-link button')
      await waitFor(async () => (await cardLabel(app)) === 'Retry', { what: 'the card failed, offering Retry' })
      await hover(app, '.recipe-bundle-search .download-link .error .el-icon')
      const text = `the server sent nothing for 2 seconds, stopped at ${half} of ${whole.length} bytes`
      await waitFor(
        () => app.execute(`return [...document.querySelectorAll('.el-popper')].some((e) => e.textContent.trim() === arguments[0])`, text),
        { what: `the tooltip "${text}"` },
      )
      await app.screenshot('bundles-stalled')

      stalling.serve(BUNDLE_PATH, whole)
      await click(app, '.recipe-bundle-search .download-link button')
      await waitFor(async () => (await cardLabel(app)) === 'Owned', { what: 'the card Owned after the retry' })
      assert.deepEqual(
        stalling.requests.filter((r) => r.path === BUNDLE_PATH),
        [
          { path: BUNDLE_PATH, range: null },
          { path: BUNDLE_PATH, range: `bytes=${half}-` },
        ],
      )
    } finally {
      await app.stop()
      app = undefined
      await stalling.close()
    }
  })
})
