import { existsSync } from 'node:fs'
import fs from 'node:fs/promises'
import path from 'node:path'

import { closeWindow, exitWithin, findWindow, launch, startApp, tempDataHome, waitFor } from '../lib/harness.mjs'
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

  test('a help request writes the help text to standard output and the window starts', async () => {
    const app = await startApp({ args: ['--help'], env: { XDG_DATA_HOME: await tempDataHome() } })
    try {
      await viewsShown(app)
      const answer = await app.invoke('plugin:cli|cli_matches')
      const help = answer.value.args.help.value
      assert.match(help, /Usage: /)
      await waitFor(() => app.stdout.includes(help), { what: 'the help text on standard output' })
    } finally {
      await app.stop()
    }
  })

  test('a second window on the same data folder says the program runs and ends with 0; command mode still runs', async () => {
    const dataHome = await tempDataHome()
    const env = { XDG_DATA_HOME: dataHome }
    const first = await startApp({ env })
    try {
      await viewsShown(first)
      const second = launch({ env })
      try {
        await waitFor(() => /is already running/.test(second.stderr), { what: 'the message on standard error' })
        assert.match(second.stderr, new RegExp(`^Ladlewise is already running on ${path.join(dataHome, 'com.ladlewise.desktop')}\\.`))
        // The message dialog waits for the user; closed, the start ends as a success.
        await findWindow({ title: 'Ladlewise', pid: second.pid })
        await closeWindow({ title: 'Ladlewise', pid: second.pid })
        const { code } = await exitWithin(second, 60000)
        assert.equal(code, 0, second.stderr)
      } finally {
        second.kill()
      }
      const command = launch({ args: ['register-database', '--database', 'x.db'], env })
      try {
        const { code } = await exitWithin(command, 60000)
        assert.equal(code, 1)
        assert.match(command.stderr, /Invalid name supplied/)
        assert.doesNotMatch(command.stderr, /already running/)
      } finally {
        command.kill()
      }
      assert.equal(await first.execute(`return !!document.querySelector('#app .homepage')`), true)
    } finally {
      await first.stop()
    }
  }, { timeout: 240000 })

  test('a read-only lock file still holds the data folder; one that cannot be opened stops the start, saying why', async () => {
    const dataHome = await tempDataHome()
    const env = { XDG_DATA_HOME: dataHome }
    const folder = path.join(dataHome, 'com.ladlewise.desktop')
    const lockFile = path.join(folder, 'instance.lock')
    await fs.mkdir(folder, { recursive: true })
    await fs.writeFile(lockFile, '')
    await fs.chmod(lockFile, 0o444)
    // As a user's program: the tests run as root, whom file modes do not stop.
    const via = ['setpriv', '--bounding-set', '-dac_override,-dac_read_search']
    const first = launch({ env, via })
    try {
      await findWindow({ pid: first.pid })
      const second = launch({ env, via })
      try {
        await waitFor(() => /is already running/.test(second.stderr), { what: 'the message on standard error' })
        await closeWindow({ title: 'Ladlewise', pid: second.pid })
        assert.equal((await exitWithin(second, 60000)).code, 0, second.stderr)
      } finally {
        second.kill()
      }
    } finally {
      first.kill()
    }
    await exitWithin(first, 60000)
    await fs.chmod(lockFile, 0o000)
    const refused = launch({ env, via })
    try {
      await findWindow({ title: 'Ladlewise', pid: refused.pid })
      assert.match(refused.stderr, /^Ladlewise cannot lock its data folder, so it does not start: .*instance\.lock: Permission denied$/m)
      await closeWindow({ title: 'Ladlewise', pid: refused.pid })
      assert.equal((await exitWithin(refused, 60000)).code, 101)
    } finally {
      refused.kill()
    }
  }, { timeout: 240000 })
})
