// Bridge round trips through the headless host: sequential latency, throughput
// with many requests in flight, and a large answer. Prints the figures; it
// asserts nothing about speed.
import { afterAll, beforeAll, test } from 'vitest'
import { invoke, setTransport } from '../web/src/clients/bridge'
import { type HeadlessHost, startHeadless } from '../web/src/testing/headless'

let host: HeadlessHost

beforeAll(() => {
  host = startHeadless()
  setTransport(host)
})

afterAll(async () => {
  await host.close()
})

const small = () => invoke('plugin:path|join', { paths: ['a', 'b'] })

function quantile(sorted: number[], q: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
}

const fmt = (ms: number) => `${(ms * 1000).toFixed(1)} µs`

test('bridge round trips (headless)', async () => {
  for (let i = 0; i < 500; i++) await small()

  const times: number[] = []
  for (let i = 0; i < 10000; i++) {
    const t0 = performance.now()
    await small()
    times.push(performance.now() - t0)
  }
  times.sort((a, b) => a - b)

  // 100 requests always outstanding.
  const total = 20000
  let started = 0
  const t1 = performance.now()
  await Promise.all(
    Array.from({ length: 100 }, async () => {
      while (started < total) {
        started++
        await small()
      }
    }),
  )
  const perSecond = total / ((performance.now() - t1) / 1000)

  // A 1 MB request answered with a 1 MB text.
  const big = 'x'.repeat(1 << 20)
  const bigTimes: number[] = []
  for (let i = 0; i < 30; i++) {
    const t0 = performance.now()
    const answer = await invoke<string>('plugin:path|join', { paths: [big] })
    bigTimes.push(performance.now() - t0)
    if (answer.length !== big.length) throw new Error('1 MB answer came back wrong')
  }
  bigTimes.sort((a, b) => a - b)

  console.log(
    [
      'bridge, headless transport',
      `  10,000 sequential small invokes: median ${fmt(quantile(times, 0.5))}, p99 ${fmt(quantile(times, 0.99))}`,
      `  100 in flight: ${Math.round(perSecond).toLocaleString('en')} invokes/s`,
      `  1 MB request + 1 MB answer: median ${quantile(bigTimes, 0.5).toFixed(2)} ms`,
    ].join('\n'),
  )
})
