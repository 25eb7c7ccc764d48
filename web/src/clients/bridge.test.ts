import { describe, expect, it } from 'vitest'
import { useHeadless } from '../testing/useHeadless'
import { ServiceError, invoke, messageOf, setTransport } from './bridge'

const ctx = useHeadless()

describe('invoke through the headless host', () => {
  it('resolves with the answer value', async () => {
    await expect(invoke('plugin:path|join', { paths: ['a', 'b'] })).resolves.toBe('a/b')
  })

  it('rejects with a ServiceError carrying the command and the service text', async () => {
    const cases: [string, unknown, string | RegExp][] = [
      ['plugin:nobody|x', {}, 'plugin nobody not found'],
      ['plugin:path|nope', {}, 'Command nope not found'],
      ['path|join', {}, 'Command path|join not found'],
      ['plugin:path|join', { paths: 'a' }, /^invalid args `paths` for command `join`: /],
    ]
    for (const [cmd, args, text] of cases) {
      const error = await invoke(cmd, args as Record<string, unknown>).catch((e: unknown) => e)
      expect(error).toBeInstanceOf(ServiceError)
      expect((error as ServiceError).command).toBe(cmd)
      expect((error as ServiceError).text).toMatch(text)
      expect(messageOf(error)).toBe((error as ServiceError).text)
    }
  })

  it('makes whatever a transport rejects with a ServiceError of that text', async ({ onTestFinished }) => {
    const failing: [unknown, string][] = [
      ['a text', 'a text'],
      [new Error('an error'), 'an error'],
      [{ message: 'an object' }, 'an object'],
      [7, '7'],
    ]
    let next = 0
    setTransport({ send: () => Promise.reject(failing[next++][0]), onEvent: () => {} })
    onTestFinished(() => setTransport(ctx.host))
    for (const [, text] of failing)
      await expect(invoke('plugin:any|thing')).rejects.toSatisfy(
        (e: unknown) => e instanceof ServiceError && e.command === 'plugin:any|thing' && e.message === text,
      )
  })

  it('settles each of many outstanding invocations with its own answer', async () => {
    const names = Array.from({ length: 200 }, (_, i) => `n${i}`)
    const answers = await Promise.all(
      names.map((n, i) =>
        i % 2 ? invoke('plugin:path|join', { paths: [n] }) : invoke('plugin:stdout|write', { message: n }),
      ),
    )
    answers.forEach((a, i) => expect(a).toBe(i % 2 ? names[i] : null))
  })
})
