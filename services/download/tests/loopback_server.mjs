// An HTTP server on 127.0.0.1 for the download tests and benchmark. Run as
// a script it prints {"port": N} on one line and serves until its standard
// input ends (so it never outlives the test that started it).
//
//   /data/<size>        deterministic bytes (see byteAt), with Range support
//     ?drop=N           close the connection after N body bytes
//     ?hold=N           stop after N body bytes until /release (or the client leaves)
//     ?chunked=1        no length: chunked transfer encoding
//     ?norange=1        answer a range request with 200 and the whole body
//     ?shift=K          answer a range request from K bytes before the asked start
//   /redirect/<n>/<rest>  n redirects (302), the last one to /<rest>
//   /ftp                302 to an ftp: address
//   /file               302 to a file: address
//   /missing            404 with a body and a length
//   /silent             no answer at all until the client leaves
//   /release            lets every held answer go on
//   /log                the requests so far [{path, range}], then forgets them
import { createServer } from 'node:http'
import { fileURLToPath } from 'node:url'

// Byte i of every /data answer; no short period, so an offset error shows.
export function byteAt(i) {
  return (Math.imul(i, 2654435761) >>> 13) & 0xff
}

const bodies = new Map()
function body(size) {
  let b = bodies.get(size)
  if (!b) {
    b = Buffer.allocUnsafe(size)
    for (let i = 0; i < size; i++) b[i] = byteAt(i)
    bodies.set(size, b)
  }
  return b
}

// Writes b, honouring back-pressure; resolves false when the client left.
function send(res, b) {
  return new Promise((resolve) => {
    if (res.destroyed) return resolve(false)
    if (res.write(b)) return resolve(true)
    const done = (ok) => {
      res.off('drain', onDrain)
      res.off('close', onClose)
      resolve(ok)
    }
    const onDrain = () => done(true)
    const onClose = () => done(false)
    res.on('drain', onDrain)
    res.on('close', onClose)
  })
}

const kSlice = 1 << 20

export function startLoopbackServer() {
  const log = []
  let held = []

  async function data(req, res, size, q) {
    const all = body(size)
    let start = 0
    let status = 200
    const headers = {}
    const m = /^bytes=(\d+)-$/.exec(req.headers.range ?? '')
    if (m && !q.has('norange')) {
      start = Number(m[1])
      if (start >= size) {
        res.writeHead(416, { 'Content-Range': `bytes */${size}`, 'Content-Length': 0 })
        return res.end()
      }
      start = Math.max(0, start - Number(q.get('shift') ?? 0))
      status = 206
      headers['Content-Range'] = `bytes ${start}-${size - 1}/${size}`
    }
    let part = all.subarray(start)
    if (q.has('chunked')) headers['Transfer-Encoding'] = 'chunked'
    else headers['Content-Length'] = part.length
    res.writeHead(status, headers)
    // The head goes out even when no body byte follows it.
    res.flushHeaders()
    const stopAt = q.has('drop') ? Number(q.get('drop')) : q.has('hold') ? Number(q.get('hold')) : part.length
    const head = part.subarray(0, Math.min(stopAt, part.length))
    for (let at = 0; at < head.length; at += kSlice) {
      if (!(await send(res, head.subarray(at, at + kSlice)))) return
    }
    if (q.has('drop')) {
      // Let the bytes go out before the connection ends.
      res.socket.end()
      return res.socket.destroySoon()
    }
    if (q.has('hold')) {
      const released = await new Promise((resolve) => {
        held.push(() => resolve(true))
        res.on('close', () => resolve(false))
      })
      if (!released) return
    }
    const rest = part.subarray(head.length)
    for (let at = 0; at < rest.length; at += kSlice) {
      if (!(await send(res, rest.subarray(at, at + kSlice)))) return
    }
    res.end()
  }

  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    const path = url.pathname
    if (path !== '/log') log.push({ path: req.url, range: req.headers.range ?? null })
    let m
    if ((m = /^\/data\/(\d+)$/.exec(path))) return void data(req, res, Number(m[1]), url.searchParams)
    if ((m = /^\/redirect\/(\d+)\/(.*)$/.exec(path))) {
      const n = Number(m[1])
      const next = n > 1 ? `/redirect/${n - 1}/${m[2]}` : `/${m[2]}`
      res.writeHead(302, { Location: next + url.search, 'Content-Length': 0 })
      return res.end()
    }
    if (path === '/ftp' || path === '/file') {
      const to = path === '/ftp' ? 'ftp://127.0.0.1/file.bin' : 'file:///etc/hostname'
      res.writeHead(302, { Location: to, 'Content-Length': 0 })
      return res.end()
    }
    if (path === '/missing') {
      const text = 'no such file here\n'
      res.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': Buffer.byteLength(text) })
      return res.end(text)
    }
    if (path === '/silent') return
    if (path === '/release') {
      const waiting = held
      held = []
      for (const go of waiting) go()
      res.writeHead(200, { 'Content-Length': 0 })
      return res.end()
    }
    if (path === '/log') {
      const text = JSON.stringify(log.splice(0))
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) })
      return res.end(text)
    }
    res.writeHead(400, { 'Content-Length': 0 })
    res.end()
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port }))
  })
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { server, port } = await startLoopbackServer()
  process.stdout.write(JSON.stringify({ port }) + '\n')
  process.stdin.on('end', () => {
    server.closeAllConnections()
    server.close()
    process.exit(0)
  })
  process.stdin.resume()
}
