// Every command name the clients send is one the native side knows: each
// 'plugin:<service>|<command>' written in a client goes to the real headless
// host, which may refuse its (empty) arguments but must find the command.
import { expect, test } from 'vitest'
import { clientCommandNames, clientSources, COMMAND_NAME } from '../testing/clientSources'
import { startHeadless } from '../testing/headless'

// One fresh host per name: a command that ends or restarts the process with
// no arguments cannot hide the names after it.
async function answerTo(name: string): Promise<string> {
  const host = startHeadless()
  let timer: NodeJS.Timeout | undefined
  try {
    const answer = host.send(name, {}).then(
      (value) => `ok ${JSON.stringify(value)}`,
      (error: unknown) => String(error),
    )
    const silence = new Promise<string>((r) => {
      timer = setTimeout(() => r('no answer'), 60000)
    })
    return await Promise.race([answer, silence])
  } finally {
    clearTimeout(timer)
    await host.close(2000)
  }
}

test('every command name written in the clients is found by the native side', async () => {
  const sources = clientSources()
  // A name built at run time would escape the scan: every mention is a whole literal name.
  const partial = sources.flatMap(({ file, text }) =>
    (text.replace(COMMAND_NAME, '').match(/plugin:[^'"`\s]*/g) ?? []).map((m) => `${file}: ${m}`),
  )
  expect(partial).toEqual([])

  const names = clientCommandNames()
  expect(names).toEqual(expect.arrayContaining(['plugin:database|load', 'plugin:stdout|write']))
  const answers = await Promise.all(names.map(async (name) => [name, await answerTo(name)] as const))
  const unknown = answers.filter(([, answer]) => /^(plugin \S+|Command \S+) not found/.test(answer))
  expect(unknown).toEqual([])
})
