import { existsSync } from 'node:fs'
import path from 'node:path'

import { startApp, tempDataHome } from '../lib/harness.mjs'
import { assert, suite, test } from '../lib/runner.mjs'
import { viewsShown } from './viewsSupport.mjs'

// The answer's JSON text as it reaches the page, so member order shows.
const rawAnswer = (app, cmd) =>
  app.executeAsync(
    `const [cmd, done] = arguments
     const id = 2 ** 31 - 7
     window.addEventListener('lw:answer', function answer(e) {
       if (JSON.parse(e.detail).id !== id) return
       window.removeEventListener('lw:answer', answer)
       done(e.detail)
     })
     window.dispatchEvent(new CustomEvent('lw:invoke', { detail: JSON.stringify({ id, cmd, args: {} }) }))`,
    cmd,
  )

const arg = (value, occurrences) => ({ value, occurrences })

// Starts the application with `args`, asks for the matches and hands the
// page and its data folder to `check`.
async function withMatches(args, expected, check) {
  const dataHome = await tempDataHome()
  const app = await startApp({ args, env: { XDG_DATA_HOME: dataHome } })
  try {
    const answer = JSON.parse(await rawAnswer(app, 'plugin:cli|cli_matches'))
    assert.equal(answer.ok, true, answer.error)
    assert.deepEqual(answer.value, expected)
    assert.equal(JSON.stringify(answer.value), JSON.stringify(expected), 'member order')
    await check(app, path.join(dataHome, 'com.ladlewise.desktop'))
  } finally {
    await app.stop()
  }
}

suite('cli', () => {
  test('top-level options reach the page, which opens that database with the test flag', async () => {
    const expected = { args: { databasePath: arg('some.db', 1), test: arg(true, 1) }, subcommand: null }
    await withMatches(['--databasePath', 'some.db', '--test'], expected, async (app, data) => {
      await viewsShown(app)
      assert.equal(await app.execute('return window.NODE_ENV'), 'test')
      assert.equal(existsSync(path.join(data, 'some.db')), true)
      assert.equal(existsSync(path.join(data, 'platewright.db')), false)
    })
  })
})
