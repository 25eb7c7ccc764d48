// Runs the end-to-end tests: node e2e/run.mjs [name filter], under a display
// (xvfb-run). Ends with the line "e2e: N passed, N failed".
import fs from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { runAll } from './lib/runner.mjs'

const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'tests')
for (const f of (await fs.readdir(dir)).filter((f) => f.endsWith('.test.mjs')).sort()) {
  await import(path.join(dir, f))
}
const { passed, failed } = await runAll(process.argv[2])
console.log(`e2e: ${passed} passed, ${failed} failed`)
process.exit(failed === 0 && passed > 0 ? 0 : 1)
