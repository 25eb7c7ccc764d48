// What the view tests share: a prepared main database, SQL on it, one window for a
// suite, and page actions through the WebDriver (elements, clicks, keys, pointer moves).
import { execFile } from 'node:child_process'
import fs from 'node:fs/promises'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { promisify } from 'node:util'

import { paths, startApp, tempDataHome, waitFor } from '../lib/harness.mjs'
import { after } from '../lib/runner.mjs'

export const APP_FOLDER = 'com.ladlewise.desktop'
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
const run = promisify(execFile)

// The page's recipe generator is TypeScript; Vite loads it for us.
export async function loadGenerator() {
  const vite = await import(pathToFileURL(path.join(paths.root, 'web/node_modules/vite/dist/node/index.js')))
  const server = await vite.createServer({
    root: path.join(paths.root, 'web'),
    configFile: false,
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
    optimizeDeps: { noDiscovery: true, include: [] },
  })
  try {
    return { module: await server.ssrLoadModule('/src/testing/recipeDatabases.ts'), close: () => server.close() }
  } catch (e) {
    await server.close()
    throw e
  }
}

// The search index of a main database: every recipe under database 0.
const INDEX_MAIN_RECIPES = `
  WITH tips AS (SELECT idrecipe, group_concat(tip, ' ') AS text FROM recipe_tips GROUP BY idrecipe),
       steps AS (SELECT idrecipe, group_concat(long_desc, ' ') AS text FROM recipe_steps GROUP BY idrecipe),
       names AS (SELECT ri.idrecipe, group_concat(i.name, ' ') AS text FROM recipe_ingredients ri
                   JOIN ingredients i ON i.idingredient = ri.idingredient GROUP BY ri.idrecipe)
  INSERT INTO recipes_index (idrecipe, iddatabase, name, recipe_text, ingredients)
  SELECT r.idrecipe, 0, r.name,
         coalesce(r.subtitle, '') || ' ' || coalesce(r.description, '') || ' ' ||
           coalesce(tips.text, '') || ' ' || coalesce(steps.text, ''),
         names.text
  FROM recipes r LEFT JOIN tips USING (idrecipe) LEFT JOIN steps USING (idrecipe) LEFT JOIN names USING (idrecipe);`

// Writes a generated, indexed main database into the application-data folder
// of `dataHome`; answers its file path.
export async function prepareMainDatabase(dataHome, name, options) {
  const file = path.join(dataHome, APP_FOLDER, name)
  await fs.mkdir(path.dirname(file), { recursive: true })
  const generator = await loadGenerator()
  try {
    await generator.module.generateRecipeDatabase(file, options)
  } finally {
    await generator.close()
  }
  await sql(file, INDEX_MAIN_RECIPES)
  return file
}

// Rows of one query, as objects.
// The application may hold the file's lock for a moment (opening it sets its
// journal mode): the tool waits for it as the application's own readers do.
// One window for the tests of a suite, stopped when the suite is done. The first open()
// prepares the main database `name` (`options` for the generator) in a data folder of its
// own, runs `prepare({ dataHome, file })`, whose answer adds to the program's environment,
// starts the program on that database and waits for the views and for `ready(app)`; every
// later open() answers the same window.
export function suiteWindow(name, options, { prepare, ready }) {
  let app
  after(async () => app?.stop())
  return async () => {
    if (app) return app
    const dataHome = await tempDataHome()
    const file = await prepareMainDatabase(dataHome, name, options)
    const env = await prepare?.({ dataHome, file })
    app = await startApp({ args: ['--databasePath', name], env: { XDG_DATA_HOME: dataHome, ...env } })
    await viewsShown(app)
    await ready(app)
    return app
  }
}

export async function sql(file, query) {
  const { stdout } = await run('sqlite3', ['-json', '-cmd', '.timeout 60000', file, query], { maxBuffer: 64 << 20 })
  return stdout.trim() ? JSON.parse(stdout) : []
}

export async function element(app, css) {
  const found = await app.session.cmd('POST', '/element', { using: 'css selector', value: css })
  return found[ELEMENT]
}

// Clicks once the element is at rest: a click while it moves in (a dialog or
// menu growing) lands where it was a moment before, beside it.
export async function click(app, css) {
  const found = await element(app, css)
  await waitFor(
    () =>
      app.executeAsync(
        `const [el, done] = arguments
         const still = () => !el.closest('[class*="-enter-active"], [class*="-leave-active"]')
         const before = JSON.stringify(el.getBoundingClientRect())
         requestAnimationFrame(() => requestAnimationFrame(() => done(still() && JSON.stringify(el.getBoundingClientRect()) === before)))`,
        { [ELEMENT]: found },
      ),
    { what: `${css} at rest` },
  )
  await app.session.cmd('POST', `/element/${found}/click`, {})
}

// Empties an input as the user would (a change event follows).
export async function clear(app, css) {
  await app.session.cmd('POST', `/element/${await element(app, css)}/clear`, {})
}

export async function sendKeys(app, css, text) {
  await app.session.cmd('POST', `/element/${await element(app, css)}/value`, { text })
}

// Moves the real pointer to the middle of the element, scrolled into view first.
export async function hover(app, css) {
  const origin = { [ELEMENT]: await element(app, css) }
  await app.execute(`arguments[0].scrollIntoView({ block: 'center' })`, origin)
  await app.session.cmd('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, origin, x: 0, y: 0 }] }],
  })
}

// Opens the Add menu and waits until its item can take a click: the menu is
// drawn on opening and grows in, and a click while it grows lands beside the item.
export async function openAddMenu(app) {
  await hover(app, '.addNew .label')
  await waitFor(
    () =>
      app.execute(
        `const item = document.querySelector('.show-recipe-bundles-item')
         if (!item || item.offsetParent === null || item.closest('[class*="-enter-active"]')) return false
         const r = item.getBoundingClientRect()
         return item.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))`,
      ),
    { what: 'the Add menu' },
  )
}

export const ENTER = '\uE007'

// Drags the card of `cardCss` onto the meal-plan pane with the page's own
// drag events: what the pane does on dragover (the drop hint shown, the
// default prevented) and the drop.
export function dragCardToMeals(app, cardCss) {
  return app.execute(
    `const card = document.querySelector(arguments[0])
     const zone = document.querySelector('.mealsPlanTabPane')
     const box = zone.getBoundingClientRect()
     const at = { bubbles: true, cancelable: true, clientX: box.left + box.width / 2, clientY: box.top + 10 }
     const dataTransfer = new DataTransfer()
     card.dispatchEvent(new DragEvent('dragstart', { ...at, dataTransfer }))
     zone.dispatchEvent(new DragEvent('dragenter', { ...at, dataTransfer }))
     const over = new DragEvent('dragover', { ...at, dataTransfer })
     zone.dispatchEvent(over)
     const hint = document.querySelector('.dropIndicator')?.textContent ?? null
     zone.dispatchEvent(new DragEvent('drop', { ...at, dataTransfer }))
     card.dispatchEvent(new DragEvent('dragend', { ...at, dataTransfer }))
     return { data: dataTransfer.getData('application/recipe'), accepted: over.defaultPrevented, hint }`,
    cardCss,
  )
}

export const cardKeys = (app) =>
  app.execute(`return [...document.querySelectorAll('.recipeCard')].map((c) => c.dataset.iddatabase + '.' + c.dataset.idrecipe)`)

export const cardNames = (app) => app.execute(`return [...document.querySelectorAll('.recipeCard h4')].map((h) => h.textContent)`)

export const mealPlan = (app) =>
  app.execute(
    `return [...document.querySelectorAll('.meals .mealplanRecipe')].map((li) =>
       [li.querySelector('.quantity').textContent, li.querySelector('.recipeName').textContent])`,
  )

// The catalogue's spinner row shows while a page is being read.
export const busy = (app) =>
  app.execute(`const row = document.querySelector('.recipeCatalog .loading')
               return !!row && getComputedStyle(row).display !== 'none'`)

// Every card's picture is drawn: until then a card is shorter, and a scroll
// to the end may no longer be at the end when its event comes.
export const picturesDrawn = (app) =>
  app.execute(`return [...document.querySelectorAll('.recipeCard img')].every((i) => i.complete && i.naturalHeight > 0)`)

// Waits until the page has mounted its views: the main window with its sidebar and the Add
// menu's button, which come with the widget kit's later parts, a moment after the catalogue.
export const viewsShown = (app) =>
  waitFor(
    () => app.execute(`return !!document.querySelector('#app .homepage .sidebar .mealplanSidebar') && !!document.querySelector('#app .addNew .label')`),
    { what: 'the views' },
  )
