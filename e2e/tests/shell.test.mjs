// Links leave the window through the shell service: a stand-in xdg-open,
// first on the application's PATH, records every link it is handed.
import fs from 'node:fs/promises'
import path from 'node:path'

import { readFileSync } from 'node:fs'

import { ORIGIN, descendants, waitFor } from '../lib/harness.mjs'
import { assert, suite, test } from '../lib/runner.mjs'
import { cardKeys, click, mealPlan, suiteWindow } from './viewsSupport.mjs'

// Each call of the stand-in leaves its arguments, NUL-separated, in a file.
async function standInOpener(dir) {
  await fs.mkdir(path.join(dir, 'bin'), { recursive: true })
  const script = `#!/bin/sh\nfor a in "$@"; do printf '%s\\0' "$a"; done > "${dir}/xdg-open.$$"\n`
  await fs.writeFile(path.join(dir, 'bin', 'xdg-open'), script, { mode: 0o755 })
  return {
    bin: path.join(dir, 'bin'),
    async calls() {
      const files = (await fs.readdir(dir)).filter((f) => f.startsWith('xdg-open.'))
      return Promise.all(files.map(async (f) => (await fs.readFile(path.join(dir, f), 'utf8')).split('\0').slice(0, -1)))
    },
    async clear() {
      for (const f of (await fs.readdir(dir)).filter((f) => f.startsWith('xdg-open.'))) await fs.rm(path.join(dir, f))
    },
  }
}

const SENTINEL = 'https://example.com/sentinel'

// Opens SENTINEL with a real click and waits until its stand-in has written
// its file and no other stand-in still runs: every link asked to open before
// it has then left its file too. Answers the calls but the sentinel's.
async function opensBefore(app, opener) {
  await app.execute(
    `document.getElementById('sentinel-link')?.remove()
     const a = Object.assign(document.createElement('a'), { id: 'sentinel-link', href: arguments[0], target: '_blank' })
     a.textContent = 'sentinel'
     Object.assign(a.style, { position: 'fixed', top: '40px', left: '4px', zIndex: 10000, background: '#fff' })
     document.body.appendChild(a)`,
    SENTINEL,
  )
  await click(app, '#sentinel-link')
  const standIns = () =>
    descendants(app.driver.child.pid).filter((p) => {
      try {
        return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('xdg-open')
      } catch {
        return false
      }
    })
  await waitFor(async () => (await opener.calls()).some((c) => c[0] === SENTINEL) && standIns().length === 0, {
    what: 'the sentinel link opened',
  })
  await app.execute(`document.getElementById('sentinel-link').remove()`)
  return (await opener.calls()).filter((c) => c[0] !== SENTINEL)
}

suite('shell', () => {
  let opener
  const open = suiteWindow('shell.db', { recipes: 6, seed: 3 }, {
    prepare: async ({ dataHome }) => {
      opener = await standInOpener(path.join(dataHome, 'opener'))
      return { PATH: `${opener.bin}:${process.env.PATH}` }
    },
    // The order test starts by clicking a card: alone, it comes before the first page.
    ready: (app) => waitFor(async () => (await cardKeys(app)).length > 0, { what: 'the first page' }),
  })

  test('a click inside a link that asks for a new window opens it once and the page stays', async () => {
    const app = await open()
    const cases = [
      { link: 'https://example.com/a?x=1&y=2', target: '_blank', opens: true },
      { link: 'mailto:cook@example.com', target: '_blank', opens: true },
      { link: '#elsewhere', target: '', opens: false, hash: '#elsewhere' },
      { link: 'ftp://example.com/file', target: '_blank', opens: false },
      { link: 'https://example.com/same-window', target: '_self', opens: false },
    ]
    for (const c of cases) {
      await opener.clear()
      await app.execute(
        `const [href, target] = arguments
         history.replaceState(null, '', '/index.html')
         document.getElementById('probe-link')?.remove()
         const a = Object.assign(document.createElement('a'), { id: 'probe-link', href })
         if (target) a.target = target
         a.innerHTML = '<span class="inner">follow</span>'
         Object.assign(a.style, { position: 'fixed', top: '4px', left: '4px', zIndex: 10000, background: '#fff' })
         document.body.appendChild(a)`,
        c.link,
        c.target,
      )
      await click(app, '#probe-link .inner')
      assert.deepEqual(await opensBefore(app, opener), c.opens ? [[c.link]] : [], c.link)
      const where = await app.execute('return location.href')
      assert.equal(where, `${ORIGIN}/index.html${c.hash ?? ''}`, c.link)
    }
    await app.execute(`document.getElementById('probe-link').remove(); history.replaceState(null, '', '/index.html')`)
  })

  test('the order button opens the grocery order link with the default handler', async () => {
    const app = await open()
    await opener.clear()
    await click(app, '.cards > .cardRows:first-child > div:nth-child(1) .recipeCard')
    await waitFor(async () => (await mealPlan(app)).length === 1, { what: 'the meal plan entry' })
    await click(app, '#tab-groceries')
    await waitFor(() => app.execute(`return document.querySelectorAll('.groceryList .groceryItem').length > 0`), {
      what: 'the grocery list',
    })
    const link = await app.execute(`return document.querySelector('.instacartOrder').dataset.href`)
    assert.match(link, /^https:\/\/www\.instacart\.com\/store\/partner_recipe\?/)
    await click(app, '.instacartOrder')
    await waitFor(async () => (await opener.calls()).length > 0, { what: 'the opener' })
    assert.deepEqual(await opensBefore(app, opener), [[link]])
    assert.equal(await app.execute(`return document.querySelector('.instacartOrder').disabled`), false)
    assert.equal(await app.execute('return location.href'), `${ORIGIN}/index.html`)
    await app.screenshot('shell-order')
  })
})
