// Window start-up benchmark: the time from the process's start to the
// page's load event, and the resident memory of the process tree (the
// application with its browser processes) once the page has loaded.
//   xvfb-run -a node bench/start.window.bench.mjs [runs]
import { startApp, startTime, treeRss } from '../e2e/lib/harness.mjs'

const runs = Number(process.argv[2] ?? 5)
const times = []
const rss = []
for (let i = 0; i < runs; i++) {
  const app = await startApp()
  try {
    const pid = await app.pid()
    const loaded = await app.execute('return performance.timing.loadEventStart')
    times.push(loaded - (await startTime(pid)))
    rss.push(await treeRss(pid))
  } finally {
    await app.stop()
  }
}
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)]
console.log(`start to load event: median ${median(times)} ms (${times.map(Math.round).join(', ')})`)
console.log(`process tree RSS: median ${Math.round(median(rss) / 1024)} MiB (${rss.map((k) => Math.round(k / 1024)).join(', ')})`)
