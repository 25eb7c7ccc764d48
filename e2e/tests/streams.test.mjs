import { readFile, readdir, readlink, writeFile } from 'node:fs/promises'
import path from 'node:path'

import { paths, startApp, tempDataHome } from '../lib/harness.mjs'
import { assert, suite, test } from '../lib/runner.mjs'

suite('standard streams', () => {
  test('started with standard output closed, a line written to it lands in no file', async () => {
    const dataHome = await tempDataHome()
    // The driver starts the application through this, with fd 1 closed.
    const wrapper = path.join(dataHome, 'closed-stdout.sh')
    await writeFile(wrapper, `#!/bin/sh\nexec '${paths.app}' "$@" >&-\n`, { mode: 0o755 })
    const app = await startApp({ binary: wrapper, env: { XDG_DATA_HOME: dataHome } })
    const marker = 'closed-stdout-marker'
    try {
      const ok = async (cmd, args) => {
        const r = await app.invoke(cmd, args)
        assert.equal(r.ok, true, `${cmd}: ${r.error}`)
        return r.value
      }
      const dbid = await ok('plugin:database|load', { connstr: 'sqlite:streams.db', migrations: [] })
      const sql = (cmd, text, placeholders = []) => ok(`plugin:database|${cmd}`, { dbid, sql: text, placeholders })
      await sql('execute', 'CREATE TABLE t (x TEXT)')
      await sql('execute', 'INSERT INTO t VALUES (?)', ['kept'])
      for (let i = 0; i < 20; i++) await ok('plugin:stdout|write', { message: `${marker} ${i}` })
      await sql('execute', 'INSERT INTO t VALUES (?)', ['after'])
      assert.deepEqual(await sql('fetch', 'SELECT x FROM t'), [{ x: 'kept' }, { x: 'after' }])
      assert.deepEqual(await sql('fetch', 'PRAGMA integrity_check'), [{ integrity_check: 'ok' }])
      assert.equal(await readlink(`/proc/${await app.pid()}/fd/1`), '/dev/null')
    } finally {
      await app.stop()
    }
    const folder = path.join(dataHome, 'com.ladlewise.desktop')
    for (const name of await readdir(folder)) {
      if (name === 'webview') continue
      const bytes = await readFile(path.join(folder, name))
      assert.equal(bytes.includes(marker), false, `${name} holds the written line`)
    }
  })
})
