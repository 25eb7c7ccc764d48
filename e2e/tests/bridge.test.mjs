import { once } from 'node:events'
import http from 'node:http'

import { ORIGIN, startApp, waitFor } from '../lib/harness.mjs'
import { after, assert, suite, test } from '../lib/runner.mjs'

// Records in the page every 'lw:event' for page callback number n.
const collect = (app, n) =>
  app.execute(
    `const n = arguments[0]
     window.__events ??= {}
     window.__events[n] = []
     window.addEventListener('lw:event', (e) => {
       const d = JSON.parse(e.detail)
       if (d.handler === n) window.__events[n].push(d.event)
     })`,
    n,
  )
const collected = (app, n) => app.execute('return (window.__events ?? {})[arguments[0]] ?? null', n)

const listen = async (app, event, handler) => {
  const r = await app.invoke('plugin:event|listen', { event, windowLabel: null, handler })
  assert.equal(r.ok, true, r.error)
  return r.value
}
const emit = (app, event, payload) => app.invoke('plugin:event|emit', { event, windowLabel: null, payload })

suite('bridge', () => {
  let app
  const shared = async () => (app ??= await startApp())
  after(async () => app?.stop())

  test('an invoke round trip answers inline and task commands', async () => {
    const app = await shared()
    assert.deepEqual(await app.invoke('plugin:path|join', { paths: ['a', '..', 'b'] }), { ok: true, value: 'b' })
    // Characters beyond ASCII and beyond U+FFFF come back as sent, in a
    // small answer and in a large one.
    const wide = 'é € \u2028 🍲 \uffff'
    for (const text of [wide, `${'x'.repeat(70000)}${wide}${'y'.repeat(70000)}`])
      assert.deepEqual(await app.invoke('plugin:path|join', { paths: [text] }), { ok: true, value: text })
    // A task answers from a runtime worker; many at once all come back.
    const many = await app.executeAsync(
      `const done = arguments[0]
       const answers = {}
       let left = 20
       window.addEventListener('lw:answer', (e) => {
         const a = JSON.parse(e.detail)
         if (a.id < 1000 || a.id >= 1020) return
         answers[a.id] = a
         if (--left === 0) done(answers)
       })
       for (let i = 0; i < 20; i++) {
         const cmd = i % 2 ? 'plugin:stdout|write' : 'plugin:path|join'
         const args = i % 2 ? { message: 'e2e line ' + i } : { paths: ['p', String(i)] }
         window.dispatchEvent(new CustomEvent('lw:invoke', { detail: JSON.stringify({ id: 1000 + i, cmd, args }) }))
       }`,
    )
    for (let i = 0; i < 20; i++) {
      const value = i % 2 ? null : `p/${i}`
      assert.deepEqual(many[1000 + i], { id: 1000 + i, ok: true, value })
    }
    await waitFor(() => app.stdout.includes('e2e line 19\n'), { what: 'the written lines' })
  })

  test('a refused command answers its error text', async () => {
    const app = await shared()
    assert.deepEqual(await app.invoke('plugin:nosuch|run'), { ok: false, error: 'plugin nosuch not found' })
    assert.deepEqual(await app.invoke('plugin:path|nosuch'), { ok: false, error: 'Command nosuch not found' })
    const bad = await app.invoke('plugin:path|resolve_directory', { directory: 'x' })
    assert.equal(bad.ok, false)
    assert.match(bad.error, /^invalid args `directory` for command `resolve_directory`: /)
    // A message that is not a request is refused as well, not dropped; one
    // the native reader refuses gets the reader's own text.
    const sendRaw = (text) =>
      app.executeAsync(
        `const [text, done] = arguments
         // The page's own requests, numbered from 1, may be answered
         // meanwhile: a text id is one that none of them has.
         window.addEventListener('lw:answer', function answer(e) {
           const a = JSON.parse(e.detail)
           if (a.id !== 'raw') return
           window.removeEventListener('lw:answer', answer)
           done(a)
         })
         window.dispatchEvent(new CustomEvent('lw:invoke', { detail: text }))`,
        text,
      )
    const cases = [
      ['{"id": "raw"}', /^the request is not a JSON object with a command text "cmd"$/],
      ['{"id": "raw", "cmd": "plugin:path|join", "args": {"paths": ["\\ud800"]}}', /surrogate U\+D800\.\.U\+DBFF/],
      [`{"id": "raw", "cmd": "plugin:event|emit", "args": {"event": "e", "payload": ${'['.repeat(600)}${']'.repeat(600)}}}`,
       /^the request nests arrays and objects deeper than 512 levels$/],
    ]
    for (const [text, error] of cases) {
      const raw = await sendRaw(text)
      assert.equal(raw.id, 'raw', JSON.stringify(raw))
      assert.equal(raw.ok, false)
      assert.match(raw.error, error)
    }
  })

  test('an event reaches the page listener, with its payload', async () => {
    const app = await shared()
    await collect(app, 7)
    const id = await listen(app, 'e2e:ping', 7)
    const payload = { text: 'caf\u00e9 "quoted" </script>', n: 1 }
    assert.deepEqual(await emit(app, 'e2e:ping', payload), { ok: true, value: null })
    const events = await waitFor(() => collected(app, 7).then((e) => e.length && e), { what: 'the event' })
    assert.deepEqual(events, [{ event: 'e2e:ping', windowLabel: 'main', payload, id }])
  })

  test('a frame of another origin cannot invoke', async () => {
    const app = await shared()
    await collect(app, 9)
    await listen(app, 'e2e:frame', 9)
    const tries = await app.executeAsync(
      `const done = arguments[0]
       const frame = document.createElement('iframe')
       frame.sandbox = 'allow-scripts'
       frame.srcdoc = \`<script>
         const request = JSON.stringify({ id: 1, cmd: 'plugin:event|emit',
           args: { event: 'e2e:frame', windowLabel: null, payload: 'from the frame' } })
         const tries = {}
         window.dispatchEvent(new CustomEvent('lw:invoke', { detail: request }))
         try { parent.dispatchEvent(new CustomEvent('lw:invoke', { detail: request })); tries.parent = 'sent' }
         catch (e) { tries.parent = e.name }
         tries.handler = typeof window.webkit?.messageHandlers?.lw
         parent.postMessage(tries, '*')
       </script>\`
       // The page's content policy refuses the frame's inline script; where it ran, it reports.
       window.addEventListener('message', (e) => done(e.data), { once: true })
       frame.addEventListener('load', () => setTimeout(() => done('not run'), 0), { once: true })
       document.body.append(frame)`,
    )
    assert.ok(tries === 'not run' || (tries.parent === 'SecurityError' && tries.handler === 'undefined'), JSON.stringify(tries))
    // The same request from the page itself does arrive, and alone: the
    // frame's would have come before it.
    await emit(app, 'e2e:frame', 'from the page')
    await waitFor(() => collected(app, 9).then((e) => e.length), { what: 'the page emit' })
    assert.deepEqual((await collected(app, 9)).map((e) => e.payload), ['from the page'])
  })

  // Posts a request with its bytes to the page's own address, as the page's
  // bridge does; the bytes are made in the page from their size.
  const POST_BYTES = `const post = async (cmd, args, parts, size, url = '/lw-bridge') => {
      const head = new TextEncoder().encode(JSON.stringify({ cmd, args, parts }) + '\\n')
      const body = new Uint8Array(head.length + size)
      body.set(head)
      for (let i = 0; i < size; i++) body[head.length + i] = size === 768 ? i & 255 : (i * 2654435761) >>> 13
      const r = await fetch(url, { method: 'POST', body })
      return { status: r.status, answer: await r.json(), bytes: body.subarray(head.length) }
    }`

  test('bytes posted beside a request arrive exact and refusals keep their texts', async () => {
    const app = await shared()
    const got = await app.executeAsync(
      `const done = arguments[0]
       ${POST_BYTES}
       const from64 = (t) => Uint8Array.from(atob(t), (c) => c.charCodeAt(0))
       const pixels = (size) => post('plugin:image|from_vec_rgb', { width: 1, height: 1, data: null }, [{ key: 'data', size }], size)
       ;(async () => {
         const out = {}
         // Empty, one byte, every byte value, more than a megabyte.
         for (const size of [0, 1, 768, 1536 * 1024 + 7]) {
           const { status, answer, bytes } = await pixels(size)
           if (!answer.ok) { out[size] = [status, answer.error]; continue }
           const back = await post('plugin:image|image_bytes', { imageHandle: answer.value }, [], 0)
           const same = from64(back.answer.value)
           out[size] = [status, same.length === bytes.length && same.every((b, i) => b === bytes[i])]
         }
         const short = await post('plugin:image|from_vec_rgb', { width: 1, height: 1, data: null }, [{ key: 'data', size: 3 }], 4)
         out.short = [short.status, short.answer.error]
         // Fewer bytes than announced, also far fewer than a buffer made for them would hold.
         for (const [key, size] of [['long', 5], ['huge', 2 ** 40]]) {
           const r = await post('plugin:image|from_vec_rgb', { width: 1, height: 1, data: null }, [{ key: 'data', size }], 4)
           out[key] = [r.status, r.answer.error]
         }
         const got = await fetch('/lw-bridge')
         out.get = [got.status, (await got.json()).ok]
         done(out)
       })().catch((e) => done(String(e)))`,
    )
    assert.deepEqual(got, {
      0: [200, 'invalid buffer size given'],
      1: [200, 'invalid buffer size given'],
      768: [200, true],
      1572871: [200, true],
      short: [400, "the request's byte parts are shorter than the bytes sent"],
      long: [400, "the request's byte parts are longer than the bytes sent"],
      huge: [400, "the request's byte parts are longer than the bytes sent"],
      get: [got.get[0], false],
    })
    assert.ok([403, 405].includes(got.get[0]), JSON.stringify(got.get))
  })

  test('requests over the size bound, with something after their text or a part named twice are refused; the next is answered', async () => {
    const app = await shared()
    const bound = 80 * 2 ** 20
    const got = await app.executeAsync(
      `const [bound, done] = arguments
       ;(async () => {
         const out = {}
         // A relayed text of 100 MB, refused by its id.
         const text = '{"id":"big","cmd":"plugin:path|join","args":{"paths":["' + 'x'.repeat(100e6) + '"]}}'
         out.text = await new Promise((resolve) => {
           window.addEventListener('lw:answer', function answer(e) {
             const a = JSON.parse(e.detail)
             if (a.id !== 'big') return
             window.removeEventListener('lw:answer', answer)
             resolve([a.ok, a.error])
           })
           window.dispatchEvent(new CustomEvent('lw:invoke', { detail: text }))
         })
         const post = async (head, size) => {
           const headBytes = new TextEncoder().encode(head + '\\n')
           const body = new Uint8Array(headBytes.length + size)
           body.set(headBytes)
           const r = await fetch('/lw-bridge', { method: 'POST', body })
           return [r.status, (await r.json()).error]
         }
         const pixels = (parts) => JSON.stringify({ cmd: 'plugin:image|from_vec_rgb', args: { width: 1, height: 1, data: null }, parts })
         // 300 MB of bytes, refused unread.
         out.body = await post(pixels([{ key: 'data', size: 300e6 }]), 300e6)
         out.after = await post(JSON.stringify({ cmd: 'plugin:path|join', args: { paths: ['a'] } }) + '\\u0000text', 0)
         out.twice = await post(pixels([{ key: 'data', size: 3 }, { key: 'data', size: 3 }]), 6)
         done(out)
       })().catch((e) => done(String(e)))`,
      bound,
    )
    const limit = `than the ${bound} bytes a request may hold`
    assert.equal(got.text[0], false)
    assert.match(got.text[1], new RegExp(`^the request is \\d+ bytes, more ${limit}$`))
    assert.equal(got.body[0], 413)
    assert.match(got.body[1], new RegExp(`^the request (is 3000\\d+ bytes, more|is longer) ${limit}$`))
    assert.equal(got.after[0], 400)
    assert.match(got.after[1], /a NUL byte at offset \d+; expected end of input$/)
    assert.deepEqual(got.twice, [400, "the request's byte parts name the argument `data` twice"])
    assert.deepEqual(await app.invoke('plugin:path|join', { paths: ['a', 'b'] }), { ok: true, value: 'a/b' })
  })

  test('a frame of another origin cannot post a request with bytes', async () => {
    const app = await shared()
    await collect(app, 11)
    await listen(app, 'e2e:posted', 11)
    const frame = await app.executeAsync(
      `const done = arguments[0]
       const frame = document.createElement('iframe')
       frame.sandbox = 'allow-scripts'
       frame.srcdoc = '<p>elsewhere</p>'
       frame.addEventListener('load', () => done(frame), { once: true })
       document.body.append(frame)`,
    )
    const emit = (payload) => ['plugin:event|emit', { event: 'e2e:posted', windowLabel: null, payload }, [], 0]
    await app.session.cmd('POST', '/frame', { id: frame })
    let tried
    try {
      tried = await app.executeAsync(
        `const [cmd, args, parts, size, url, done] = arguments
         ${POST_BYTES}
         post(cmd, args, parts, size, url).then((r) => [r.status, r.answer.error], (e) => e.name).then(done)`,
        ...emit('from the frame'),
        `${ORIGIN}/lw-bridge`,
      )
    } finally {
      await app.session.cmd('POST', '/frame/parent', {})
    }
    // Refused by the host; the frame may not read the refusal.
    assert.ok(tried === 'TypeError' || tried[0] === 403, JSON.stringify(tried))
    const own = await app.executeAsync(
      `const [cmd, args, parts, size, done] = arguments
       ${POST_BYTES}
       post(cmd, args, parts, size).then((r) => done(r.answer))`,
      ...emit('from the page'),
    )
    assert.deepEqual(own, { ok: true, value: null })
    await waitFor(() => collected(app, 11).then((e) => e.length), { what: 'the page emit' })
    assert.deepEqual((await collected(app, 11)).map((e) => e.payload), ['from the page'])
  })

  test('navigation to another origin and new windows are refused', async () => {
    const app = await shared()
    let requests = 0
    const server = http.createServer((req, res) => {
      requests++
      res.end('<!doctype html><title>elsewhere</title>')
    })
    server.listen(0, '127.0.0.1')
    await once(server, 'listening')
    const elsewhere = `http://127.0.0.1:${server.address().port}/`
    try {
      await app.execute('window.__stay = true')
      const opened = await app.execute(
        `const url = arguments[0]
         const w = window.open(url)
         const a = document.createElement('a')
         a.href = url
         document.body.append(a)
         a.click()
         return w === null`,
        elsewhere,
      )
      assert.equal(opened, true, 'window.open answers no window')
      await app.execute('location.href = arguments[0]', elsewhere)
      // Navigations are decided in turn: once a frame of the page's own has
      // loaded after it, the one elsewhere was decided too.
      await app.executeAsync(
        `const done = arguments[0]
         const f = Object.assign(document.createElement('iframe'), { src: '/loading.svg' })
         f.onload = () => { f.remove(); done() }
         document.body.append(f)`,
      )
      assert.equal(await app.session.url(), `${ORIGIN}/index.html`)
      assert.equal(await app.execute('return window.__stay'), true, 'the page was not replaced')
      assert.equal(requests, 0)
    } finally {
      server.close()
    }
  })

  test('empty and srcdoc documents load in frames only; as the page, the page starts anew', async () => {
    const app = await shared()
    for (const target of ['about:blank', 'about:srcdoc']) {
      await app.execute('window.__old = true; location.href = arguments[0]', target)
      await waitFor(
        () => app.execute(`return !window.__old && location.href === arguments[0] && document.readyState === 'complete'`, `${ORIGIN}/index.html`).catch(() => false),
        { what: `the page anew after ${target}` },
      )
      assert.equal(await app.session.url(), `${ORIGIN}/index.html`, target)
      assert.deepEqual(await app.invoke('plugin:path|join', { paths: ['a'] }), { ok: true, value: 'a' }, target)
    }
    const framed = await app.executeAsync(
      `const done = arguments[0]
       const blank = document.createElement('iframe')
       const doc = document.createElement('iframe')
       doc.srcdoc = '<p id="x">inside</p>'
       let left = 2
       const check = () => --left || done([blank.contentDocument?.URL, doc.contentDocument?.getElementById('x')?.textContent])
       blank.onload = check
       doc.onload = check
       blank.src = 'about:blank'
       document.body.append(blank, doc)`,
    )
    assert.deepEqual(framed, ['about:blank', 'inside'])
  })

  test('a reloaded page loses the listeners of the old one', async () => {
    const app = await shared()
    await listen(app, 'e2e:reload', 11)
    await app.execute('window.__old = true; location.reload()')
    await waitFor(() => app.execute(`return !window.__old && document.readyState === 'complete'`).catch(() => false), {
      what: 'the reloaded page',
    })
    await collect(app, 11)
    await emit(app, 'e2e:reload', 1)
    // The new page can listen again; events arrive in turn, so the first
    // would have come before the second.
    await listen(app, 'e2e:reload', 11)
    await emit(app, 'e2e:reload', 2)
    await waitFor(() => collected(app, 11).then((e) => e.length), { what: 'the event after reload' })
    assert.deepEqual((await collected(app, 11)).map((e) => e.payload), [2])
  })
})
