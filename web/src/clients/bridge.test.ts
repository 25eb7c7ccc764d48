import { describe, expect, it } from 'vitest'
import { useHeadless } from '../testing/useHeadless'
import { invoke } from './bridge'

useHeadless()

describe('invoke through the headless host', () => {
  it('resolves with the answer value', async () => {
    await expect(invoke('plugin:path|join', { paths: ['a', 'b'] })).resolves.toBe('a/b')
  })

  it('rejects with the plain error text', async () => {
    const errors = await Promise.all(
      ['plugin:nobody|x', 'plugin:path|nope', 'path|join'].map((cmd) => invoke(cmd).catch((e: unknown) => e)),
    )
    expect(errors).toEqual(['plugin nobody not found', 'Command nope not found', 'Command path|join not found'])
    await expect(invoke('plugin:path|join', { paths: 'a' })).rejects.toMatch(
      /^invalid args `paths` for command `join`: /,
    )
  })

  it('settles each of many outstanding invocations with its own answer', async () => {
    const names = Array.from({ length: 200 }, (_, i) => `n${i}`)
    const answers = await Promise.all(names.map((n, i) => (i % 2 ? invoke('plugin:path|join', { paths: [n] }) : invoke('plugin:stdout|write', { message: n }))))
    answers.forEach((a, i) => expect(a).toBe(i % 2 ? names[i] : null))
  })
})
