// An HTTP server on 127.0.0.1 that stands in for the file-sharing host of
// the bundle links, for page tests and end-to-end tests. Files are set by
// path; each answers with its length and honours "bytes=N-" ranges.
//
//   serve(path, bytes, { holdAfter })  what a path answers; with holdAfter the
//                                      body stops after that many bytes until
//                                      release() (or the client leaves)
//   requests                           every request so far: { path, range }
import { createServer } from 'node:http'

const PIECES = 3
const PIECE_GAP_MS = 400

export async function startBundleServer() {
  const files = new Map()
  const requests = []
  let held = []

  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname
    requests.push({ path, range: req.headers.range ?? null })
    const file = files.get(path)
    if (!file) {
      res.writeHead(404, { 'Content-Length': 0 })
      return res.end()
    }
    const m = /^bytes=(\d+)-$/.exec(req.headers.range ?? '')
    const start = m ? Math.min(Number(m[1]), file.bytes.length) : 0
    const body = file.bytes.subarray(start)
    const headers = { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' }
    if (m) headers['Content-Range'] = `bytes ${start}-${file.bytes.length - 1}/${file.bytes.length}`
    res.writeHead(m ? 206 : 200, headers)
    const holdAt = file.holdAfter === undefined ? body.length : Math.min(file.holdAfter - start, body.length)
    if (holdAt <= 0 || holdAt >= body.length) return res.end(body)
    void sendHeld(res, body, holdAt)
  })

  // The part before the hold goes out in a few pieces, far enough apart
  // that a client reporting its progress now and then reports each one.
  async function sendHeld(res, body, holdAt) {
    const step = Math.ceil(holdAt / PIECES)
    for (let at = 0; at < holdAt; at += step) {
      if (at > 0) await new Promise((resolve) => setTimeout(resolve, PIECE_GAP_MS))
      if (res.destroyed) return
      res.write(body.subarray(at, Math.min(at + step, holdAt)))
    }
    const go = () => res.end(body.subarray(holdAt))
    held.push(go)
    res.on('close', () => (held = held.filter((g) => g !== go)))
  }
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const origin = `http://127.0.0.1:${server.address().port}`
  return {
    origin,
    requests,
    serve(path, bytes, options = {}) {
      files.set(path, { bytes: Buffer.from(bytes), ...options })
    },
    release() {
      const waiting = held
      held = []
      for (const go of waiting) go()
    },
    close() {
      server.closeAllConnections()
      return new Promise((resolve) => server.close(resolve))
    },
  }
}
