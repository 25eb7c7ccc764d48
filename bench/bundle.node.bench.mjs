// The page's weight: each file of the built page (web/dist) raw and
// compressed with brotli at its highest quality, and the totals of the script
// and the style sheet. Build the page first; asserts nothing.
//   node bench/bundle.node.bench.mjs
import fs from 'node:fs/promises'
import path from 'node:path'
import zlib from 'node:zlib'

import { paths } from '../e2e/lib/harness.mjs'

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`
const assets = path.join(paths.dist, 'assets')
const totals = { js: [0, 0], css: [0, 0] }
for (const name of (await fs.readdir(assets)).sort()) {
  const data = await fs.readFile(path.join(assets, name))
  const brotli = zlib.brotliCompressSync(data, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length
  console.log(`${name}: ${kib(data.length)} raw, ${kib(brotli)} brotli`)
  const kind = path.extname(name).slice(1)
  if (totals[kind]) {
    totals[kind][0] += data.length
    totals[kind][1] += brotli
  }
}
for (const [kind, [raw, brotli]] of Object.entries(totals)) console.log(`all ${kind}: ${kib(raw)} raw, ${kib(brotli)} brotli`)
