import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { existsSync } from 'node:fs'
import path from 'node:path'

import { paths, startTime } from '../lib/harness.mjs'
import { assert, suite, test } from '../lib/runner.mjs'

suite('harness', () => {
  test('the temporary folders a run makes are gone when it ends', async () => {
    const harness = path.join(paths.root, 'e2e/lib/harness.mjs')
    const child = spawn(process.execPath, [
      '--input-type=module',
      '-e',
      `const h = await import(${JSON.stringify(harness)}); console.log(await h.tempDataHome(), await h.tempDataHome())`,
    ])
    let out = ''
    child.stdout.on('data', (d) => (out += d))
    const [code] = await once(child, 'exit')
    assert.equal(code, 0)
    const made = out.trim().split(' ')
    assert.equal(made.length, 2)
    for (const dir of made) assert.equal(existsSync(dir), false, `${dir} is left behind`)
  })
  test('a process start time falls between the moments around its spawn', async () => {
    // Both the start ticks and the uptime count hundredths of a second.
    const slack = 20
    for (let i = 0; i < 3; i++) {
      const before = Date.now()
      const child = spawn('sleep', ['5'], { stdio: 'ignore' })
      const after = Date.now()
      try {
        const started = await startTime(child.pid)
        assert.ok(started >= before - slack && started <= after + slack, `${started - before} ms after the spawn began`)
      } finally {
        child.kill()
      }
    }
  })
})
