import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { type Loopback, startLoopback } from '../testing/loopback'
import { useHeadless } from '../testing/useHeadless'
import { setTransport } from './bridge'
import { Downloader } from './download'
import { emit } from './event'
import { appDataDir } from './path'
import { ServiceError } from './bridge'

// The loopback server is never reached through a proxy of the machine.
const ctx = useHeadless({ env: { no_proxy: '127.0.0.1' } })
let server: Loopback
let folder: string

beforeAll(async () => {
  server = await startLoopback()
  folder = await appDataDir()
  // The service never creates the folder; the database service does at start.
  mkdirSync(folder, { recursive: true })
})
afterAll(() => server.close())

async function served(path: string): Promise<Buffer> {
  return Buffer.from(await (await fetch(server.url(path))).arrayBuffer())
}

// What a Downloader reports, in order, with the download's end as 'resolved'.
async function run(d: Downloader, resume = false, target = ''): Promise<string[]> {
  const seen: string[] = []
  d.onProgress((p) => {
    const last = p.totalDownloaded >= p.totalSize
    seen.push(`${p.totalDownloaded}/${p.totalSize}${last && existsSync(target) ? ' in place' : ''}`)
  })
  d.onError((e) => seen.push(`error: ${e}`))
  await d.start(resume)
  seen.push('resolved')
  return seen
}

describe('Downloader through the headless host', () => {
  it('listens first; its last progress comes with the file in place and ends the listening', async () => {
    const sent: string[] = []
    setTransport({
      send(cmd, args) {
        const event = (args as { event?: string }).event
        sent.push(event ? `${cmd} ${event}` : cmd)
        return ctx.host.send(cmd, args)
      },
      // The host already delivers events to the bridge.
      onEvent: () => {},
    })
    const target = join(folder, 'bundle.zip')
    const seen = await run(new Downloader(server.url('/data/3000000'), 'bundle.zip', '11'), false, target)
    setTransport(ctx.host)

    expect(seen[0]).toBe('0/3000000')
    expect(seen.slice(-2)).toEqual(['3000000/3000000 in place', 'resolved'])
    expect(readFileSync(target).equals(await served('/data/3000000'))).toBe(true)
    expect(sent.slice(0, 3)).toEqual([
      'plugin:event|listen download:error-11',
      'plugin:event|listen download:progress-11',
      'plugin:download|download',
    ])
    await expect
      .poll(() => sent.slice(3))
      .toEqual(['plugin:event|unlisten download:progress-11', 'plugin:event|unlisten download:error-11'])

    // Nothing more reaches the callbacks.
    const before = seen.length
    await emit('download:progress-11', { totalSize: 1, totalDownloaded: 0 })
    await emit('download:error-11', 'late')
    expect(seen).toHaveLength(before)
  })

  it('resumes a cut download into the whole file', async () => {
    const cut = await run(new Downloader(server.url('/data/2000000?drop=700000'), 'cut.bin', '12'))
    expect(cut.slice(-2)).toEqual([
      'error: failed to read more data from URI, stopped at 700000 of 2000000 bytes',
      'resolved',
    ])
    expect(statSync(join(folder, 'cut.bin_12')).size).toBe(700000)

    const target = join(folder, 'cut.bin')
    const resumed = await run(new Downloader(server.url('/data/2000000'), 'cut.bin', '12'), true, target)
    expect(resumed[0]).toBe('700000/2000000')
    expect(resumed.slice(-2)).toEqual(['2000000/2000000 in place', 'resolved'])
    expect(readFileSync(target).equals(await served('/data/2000000'))).toBe(true)
    expect(existsSync(join(folder, 'cut.bin_12'))).toBe(false)
  })

  it('reports an error answer once, stores nothing, and stops listening', async () => {
    const seen = await run(new Downloader(server.url('/missing'), 'missing.bin', '13'))
    expect(seen).toEqual(['error: server answered with HTTP status 404', 'resolved'])
    expect(existsSync(join(folder, 'missing.bin'))).toBe(false)
    await emit('download:error-13', 'late')
    expect(seen).toHaveLength(2)
  })

  it('cancels a stalled download, keeping its partial file', async () => {
    const partial = join(folder, 'held.bin_14')
    const d = new Downloader(server.url('/data/1000000?hold=1000'), 'held.bin', '14')
    const seen: string[] = []
    d.onError((e) => seen.push(e))
    const started = d.start()
    await expect.poll(() => existsSync(partial) && statSync(partial).size, { timeout: 60000 }).toBe(1000)
    await Downloader.cancel('14')
    await started
    expect(seen).toEqual([])
    expect(existsSync(join(folder, 'held.bin'))).toBe(false)
    expect(statSync(partial).size).toBe(1000)
  })

  it('refuses a download id that no event name can carry before anything starts', async () => {
    await fetch(server.url('/log'))
    await expect(new Downloader(server.url('/data/10'), 'x.bin', 'has blank').start()).rejects.toThrow(
      new ServiceError(
        'plugin:event|listen',
        'invalid args `event` for command `listen`: ' +
          'Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.',
      ),
    )
    expect(await (await fetch(server.url('/log'))).json()).toEqual([])
  })
})
