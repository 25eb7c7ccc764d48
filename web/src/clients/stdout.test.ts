import { describe, expect, it } from 'vitest'
import { useHeadless } from '../testing/useHeadless'
import { ewrite, write } from './stdout'

const headless = useHeadless()

describe('stdout client', () => {
  it('writes whole lines to standard output and standard error', async () => {
    await write('Imported 3 recipes')
    await write('')
    await write('two\nlines')
    await ewrite('card 4 failed')
    expect(headless.host.stdoutText()).toBe('Imported 3 recipes\n\ntwo\nlines\n')
    await expect.poll(() => headless.host.stderr).toContain('card 4 failed\n')
    await expect(write(5 as unknown as string)).rejects.toThrow(/^invalid args `message` for command `write`/)
  })
})
