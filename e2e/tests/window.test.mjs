import { existsSync } from 'node:fs'
import fs from 'node:fs/promises'
import path from 'node:path'

import {
  closeWindow,
  exitWithin,
  findWindow,
  launch,
  ORIGIN,
  paths,
  startApp,
  tempDataHome,
  waitFor,
  webProcess,
} from '../lib/harness.mjs'
import { after, assert, suite, test } from '../lib/runner.mjs'

suite('window', () => {
  // One window for the tests that only look at it, started by the first of them that runs.
  let app
  const mainWindow = async () => (app ??= await startApp())
  after(async () => app?.stop())

  test('opens "Platewright" at 1024 by 768 with its icon and a profile folder, on the embedded page', async () => {
    const app = await mainWindow()
    const win = await findWindow({ pid: await app.pid() })
    assert.deepEqual(win, { width: 1024, height: 768, iconWidth: 32, iconHeight: 32 })
    assert.equal(await app.session.url(), `${ORIGIN}/index.html`)
    const profile = path.join(app.dataHome, 'com.ladlewise.desktop', 'webview')
    assert.ok((await fs.stat(profile)).isDirectory(), 'the browser profile folder exists')
    await app.screenshot('window-main')
  })

  test('on a scaled display too small for its first size the window opens at the largest size that fits', async () => {
    // 1024 x 768 at scale 2 is 2048 x 1536 device pixels, more than the test screen has.
    const scaled = await startApp({ env: { GDK_SCALE: '2' } })
    try {
      const screen = await scaled.execute('return [screen.width * devicePixelRatio, screen.height * devicePixelRatio, devicePixelRatio]')
      assert.equal(screen[2], 2)
      assert.ok(screen[0] < 2048 || screen[1] < 1536, `the screen ${screen} holds the window at scale 2`)
      const win = await findWindow({ pid: await scaled.pid() })
      assert.deepEqual([win.width, win.height], [Math.min(2048, screen[0]), Math.min(1536, screen[1])])
    } finally {
      await scaled.stop()
    }
  })

  test('serves every embedded file with its type and the origin header', async () => {
    const files = []
    for (const name of await fs.readdir(paths.dist, { recursive: true })) {
      const file = path.join(paths.dist, name)
      if ((await fs.stat(file)).isFile()) files.push('/' + name.split(path.sep).join('/'))
    }
    const types = {
      html: 'text/html',
      js: 'text/javascript',
      css: 'text/css',
      svg: 'image/svg+xml',
      ico: 'image/vnd.microsoft.icon',
    }
    const shell = await fs.readFile(path.join(paths.dist, 'index.html'), 'utf8')
    const cases = files.map((p) => [p, p, types[p.split('.').pop()]])
    // Routes that name no file get the shell.
    cases.push(['/', '/index.html', 'text/html'], ['/recipes/12', '/index.html', 'text/html'])
    cases.push(['/assets/', '/index.html', 'text/html'], ['/missing.js', '/index.html', 'text/html'])
    const app = await mainWindow()
    const answers = await app.executeAsync(
      `const [cases, done] = arguments
       Promise.all(cases.map(async ([p]) => {
         const r = await fetch(p)
         const bytes = new Uint8Array(await r.arrayBuffer())
         return { status: r.status, type: r.headers.get('content-type'),
                  origin: r.headers.get('access-control-allow-origin'), bytes: Array.from(bytes) }
       })).then(done, (e) => done(String(e)))`,
      cases,
    )
    assert.ok(Array.isArray(answers), String(answers))
    for (const [i, [request, file, type]] of cases.entries()) {
      const expected = await fs.readFile(path.join(paths.dist, file.slice(1)))
      const a = answers[i]
      assert.equal(a.status, 200, request)
      assert.equal(a.type, type, request)
      assert.equal(a.origin, ORIGIN, request)
      assert.ok(Buffer.from(a.bytes).equals(expected), `${request} answers ${file}`)
    }
    assert.ok(shell.includes('<div id="app"></div>'))
    // The shell's script and style sheet are the ones the page uses.
    const page = await app.execute(
      `return { scripts: [...document.scripts].map((s) => s.src),
                sheets: [...document.styleSheets].map((s) => [s.href, s.cssRules.length]) }`,
    )
    assert.equal(page.scripts.length, 1)
    assert.ok(files.includes(new URL(page.scripts[0]).pathname))
    assert.equal(page.sheets.length, 1)
    const [href, rules] = page.sheets[0]
    assert.ok(files.includes(new URL(href).pathname) && rules > 0, 'the style sheet is loaded')
  })

  test('a web process that dies is replaced and the page loaded again', async () => {
    const crashed = await startApp()
    try {
      const pid = await crashed.pid()
      const { pid: old } = await webProcess(pid)
      assert.ok(old, 'the window has a web process')
      process.kill(old, 'SIGKILL')
      // The driver drops its session with the page; the window itself goes on.
      await waitFor(async () => ![0, old].includes((await webProcess(pid)).pid), { what: 'a new web process' })
      await waitFor(() => /web process of window main crashed; loading the page again/.test(crashed.stderr), { what: 'the note' })
    } finally {
      await crashed.stop()
    }
  })

  test('closing the window ends the process with status 0, its database closed', async () => {
    const home = await tempDataHome()
    const wal = path.join(home, 'com.ladlewise.desktop', 'platewright.db-wal')
    const proc = launch({ env: { XDG_DATA_HOME: home } })
    try {
      // The page has its database open.
      await waitFor(() => existsSync(wal), { what: 'the open database' })
      await closeWindow({ pid: proc.pid })
      const { code } = await exitWithin(proc, 60000)
      assert.equal(code, 0, proc.stderr)
      assert.equal(existsSync(wal), false, 'the write-ahead log is gone, so the database was closed')
    } finally {
      proc.kill()
    }
  })

  test('without a display the process ends with 101', async () => {
    const proc = launch({ display: false, env: { XDG_DATA_HOME: await tempDataHome() } })
    const { code } = await exitWithin(proc, 60000)
    assert.equal(code, 101)
    assert.match(proc.stderr, /^Running the application failed: .*display/)
  })

  test('a profile folder that cannot be created shows the failure and ends the process with 101', async () => {
    const home = await tempDataHome()
    await fs.writeFile(path.join(home, 'file'), '')
    const proc = launch({ env: { XDG_DATA_HOME: path.join(home, 'file', 'data') } })
    try {
      // The message dialog, titled with the product name, waits for the user.
      await findWindow({ title: 'Ladlewise', pid: proc.pid })
      assert.match(proc.stderr, /^Failed to setup app: .*webview/)
      await closeWindow({ title: 'Ladlewise', pid: proc.pid })
      const { code } = await exitWithin(proc, 60000)
      assert.equal(code, 101)
    } finally {
      proc.kill()
    }
  })
})
