import { describe, expect, it } from 'vitest'
import { startHeadless } from '../testing/headless'
import { setTransport } from './bridge'
import { exit } from './process'

describe('exit', () => {
  it.each([
    [undefined, 0],
    [3, 3],
  ])('exit(%s) ends the process with %i', async (code, status) => {
    const host = startHeadless()
    setTransport(host)
    // The transport rejects what is outstanding when the host ends.
    exit(code).catch(() => {})
    const ended = await host.exited
    await host.close()
    expect(ended.code).toBe(status)
  })
})
