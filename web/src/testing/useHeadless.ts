// Vitest set-up: one headless host per test file, installed as the bridge's
// transport. Its standard error is printed when a test fails.
import { afterAll, afterEach, beforeAll } from 'vitest'
import { setTransport } from '../clients/bridge'
import { type HeadlessHost, type HeadlessOptions, startHeadless } from './headless'

export function useHeadless(options?: HeadlessOptions): { readonly host: HeadlessHost } {
  let host: HeadlessHost | undefined
  beforeAll(() => {
    host = startHeadless(options)
    setTransport(host)
  })
  afterEach((ctx) => {
    if (ctx.task.result?.state === 'fail' && host?.stderr) console.error(`headless host stderr:\n${host.stderr}`)
  })
  afterAll(async () => {
    const exit = await host?.close()
    if (exit && exit.code !== 0) throw new Error(`headless host ended with ${JSON.stringify(exit)}:\n${host?.stderr}`)
  })
  return {
    get host() {
      if (!host) throw new Error('the headless host starts in beforeAll')
      return host
    },
  }
}
