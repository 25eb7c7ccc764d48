// The file-system service seen from the window: whole-file work leaves the
// main thread, so the page's other calls keep their answers coming.
import fs from 'node:fs/promises'
import path from 'node:path'

import { startApp, tempDataHome } from '../lib/harness.mjs'
import { after, assert, suite, test } from '../lib/runner.mjs'

suite('file system', () => {
  let app
  after(async () => app?.stop())

  test('a small call sent after a 50 MB read is answered before it', async () => {
    const dataHome = await tempDataHome()
    const big = path.join(dataHome, 'big.bin')
    await fs.writeFile(big, Buffer.alloc(50 * 1024 * 1024, 7))
    app = await startApp({ env: { XDG_DATA_HOME: dataHome } })
    // Sent one after the other as the page's fs client sends them; the
    // answers are listed in the order they reach the page.
    const order = await app.executeAsync(
      `const [big, done] = arguments
       const order = []
       // Ids of their own: the page's bridge counts from 1.
       const read = 2 ** 31 - 2
       const small = 2 ** 31 - 1
       const names = { [read]: 'read_file', [small]: 'exists' }
       window.addEventListener('lw:answer', function answer(e) {
         const a = JSON.parse(e.detail)
         if (!names[a.id]) return
         const length = a.ok ? a.value.length : a.error
         order.push([names[a.id], a.id === read ? length : a.value])
         if (order.length === 2) {
           window.removeEventListener('lw:answer', answer)
           done(order)
         }
       })
       const send = (id, cmd, args) =>
         window.dispatchEvent(new CustomEvent('lw:invoke', { detail: JSON.stringify({ id, cmd, args }) }))
       send(read, 'plugin:fs|read_file', { path: big, options: {} })
       send(small, 'plugin:fs|exists', { path: big, options: {} })`,
      big,
    )
    assert.deepEqual(order, [
      ['exists', true],
      ['read_file', 50 * 1024 * 1024],
    ])
    // 50 MB travel as a JSON array of numbers: slow on a busy machine.
  }, { timeout: 240000 })

  test('a file read sent as the page\'s bytes request comes back as the file\'s bytes, through the relay as their values', async () => {
    await app?.stop()
    const dataHome = await tempDataHome()
    const file = path.join(dataHome, 'card.bin')
    const bytes = Buffer.from([0, 10, 13, 34, 92, 127, 128, 255, 37, 80, 68, 70])
    await fs.writeFile(file, bytes)
    app = await startApp({ env: { XDG_DATA_HOME: dataHome } })
    const got = await app.executeAsync(
      `const [file, done] = arguments
       const request = JSON.stringify({ cmd: 'plugin:fs|read_file', args: { path: file, options: {} }, parts: [] }) + '\\n'
       fetch('/lw-bridge', { method: 'POST', body: new TextEncoder().encode(request) })
         .then(async (r) => done([r.headers.get('Content-Type'), [...new Uint8Array(await r.arrayBuffer())]]))
         .catch((e) => done(String(e)))`,
      file,
    )
    assert.deepEqual(got, ['application/octet-stream', [...bytes]])
    assert.deepEqual(await app.invoke('plugin:fs|read_file', { path: file, options: {} }), { ok: true, value: [...bytes] })
  })
})
