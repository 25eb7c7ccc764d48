// A 200 MB download from the loopback server through the page's Downloader
// and the headless host, against `curl -o` of the same address. Prints the
// best time of each, their ratio (goal: at most 1.2) and how many progress
// events the page received; it asserts nothing about speed.
import { spawnSync } from 'node:child_process'
import { mkdtempSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, test } from 'vitest'
import { Downloader } from '../web/src/clients/download'
import { type Loopback, startLoopback } from '../web/src/testing/loopback'
import { useHeadless } from '../web/src/testing/useHeadless'

const SIZE = 200 * 1000 * 1000
const RUNS = 5

useHeadless({ env: { no_proxy: '127.0.0.1' } })
const folder = mkdtempSync(join(tmpdir(), 'lw-download-bench-'))
let server: Loopback

beforeAll(async () => {
  server = await startLoopback()
})
afterAll(async () => {
  await server.close()
  rmSync(folder, { recursive: true, force: true })
})

function curl(url: string, file: string): number {
  const t0 = performance.now()
  const r = spawnSync('curl', ['-s', '-S', '--noproxy', '127.0.0.1', '-o', file, url])
  if (r.status !== 0) throw new Error(`curl failed: ${r.stderr}`)
  return performance.now() - t0
}

async function page(url: string, file: string): Promise<{ ms: number; events: number }> {
  const d = new Downloader(url, file, 'bench')
  let events = 0
  let error: string | undefined
  d.onProgress(() => events++)
  d.onError((e) => (error = e))
  const t0 = performance.now()
  await d.start()
  const ms = performance.now() - t0
  if (error) throw new Error(error)
  return { ms, events }
}

test('200 MB download: Downloader against curl -o', async () => {
  const url = server.url(`/data/${SIZE}`)
  const curlFile = join(folder, 'curl.bin')
  const pageFile = join(folder, 'page.bin')
  // The server builds its body on the first request.
  curl(url, curlFile)

  const curlTimes: number[] = []
  const pageTimes: number[] = []
  const eventCounts: number[] = []
  for (let i = 0; i < RUNS; i++) {
    curlTimes.push(curl(url, curlFile))
    const r = await page(url, pageFile)
    pageTimes.push(r.ms)
    eventCounts.push(r.events)
    rmSync(`${pageFile}_backup`, { force: true })
  }
  if (statSync(pageFile).size !== SIZE || statSync(curlFile).size !== SIZE) throw new Error('a download came out short')

  const best = (xs: number[]) => Math.min(...xs)
  const mbps = (ms: number) => ((SIZE / 1e6) / (ms / 1000)).toFixed(0)
  console.log(
    [
      `download of ${SIZE / 1e6} MB from 127.0.0.1, best of ${RUNS}:`,
      `  curl -o:     ${best(curlTimes).toFixed(0)} ms (${mbps(best(curlTimes))} MB/s)`,
      `  Downloader:  ${best(pageTimes).toFixed(0)} ms (${mbps(best(pageTimes))} MB/s)`,
      `  ratio:       ${(best(pageTimes) / best(curlTimes)).toFixed(2)} (goal <= 1.2)`,
      `  page events: ${eventCounts.join(', ')} progress events per download`,
    ].join('\n'),
  )
})
