// Runs the end-to-end tests: node e2e/run.mjs [name filter], under a display
// (xvfb-run). Ends with the line "e2e: N passed, N failed".
import { mkdtempSync, rmSync } from 'node:fs'
import fs from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { runAll } from './lib/runner.mjs'

// The folders the tests make go into one of the run's own, which goes at the end, after the
// harness has ended what the tests started.
const runFolder = mkdtempSync(path.join(os.tmpdir(), 'lw-window-tests-'))
process.env.TMPDIR = runFolder

const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'tests')
for (const f of (await fs.readdir(dir)).filter((f) => f.endsWith('.test.mjs')).sort()) {
  await import(path.join(dir, f))
}
process.on('exit', () => rmSync(runFolder, { recursive: true, force: true }))
const { passed, failed } = await runAll(process.argv[2])
console.log(`e2e: ${passed} passed, ${failed} failed`)
process.exit(failed === 0 && passed > 0 ? 0 : 1)
