// Command-mode import benchmark: the real program imports a folder of
// generated recipe cards (both layouts, seven pictures each, at the 150 dpi
// of a real card: the front's about 1460x1040 pixels) into a new database. Reports cards per second over the import itself (from the first
// card's line to the process's end) and over the whole run, and the peak
// resident memory of the process tree (the program with its browser
// processes), sampled every 20 ms.
//   xvfb-run -a node bench/import.window.bench.mjs [cards]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'

import { exitWithin, launch, paths, tempDataHome, treeRss } from '../e2e/lib/harness.mjs'

const count = Number(process.argv[2] ?? 200)
const cards = await import(pathToFileURL(path.join(paths.root, 'web/src/testing/cards/cards.mjs')))
const pixelsPerPoint = 150 / 72
const GOAL_CARDS_PER_SECOND = 5
const GOAL_PEAK_MIB = 600

const folder = mkdtempSync(path.join(os.tmpdir(), 'lw-bench-cards-'))
for (let i = 0; i < count; i++) {
  const bytes =
    i % 2 === 0
      ? await cards.normalCard({ title: `Bench Dish ${i}`, pixelsPerPoint })
      : await cards.flippedCard({ title: `Bench Bowl ${i}`, pixelsPerPoint })
  writeFileSync(path.join(folder, `card-${String(i).padStart(4, '0')}.pdf`), bytes)
}

const started = performance.now()
const proc = launch({
  args: ['import-plated-database', '--database', folder, '--output', 'bench.db'],
  env: { XDG_DATA_HOME: await tempDataHome() },
})
let peak = 0
let firstCard
const sampler = setInterval(async () => {
  firstCard ??= proc.stdout.includes('Importing plated recipe') ? performance.now() : undefined
  peak = Math.max(peak, await treeRss(proc.pid))
}, 20)
const { code } = await exitWithin(proc, 30 * 60 * 1000)
clearInterval(sampler)
const ended = performance.now()
// Each run's cards are some 120 MB.
rmSync(folder, { recursive: true, force: true })
if (code !== 0) {
  console.error(proc.stderr)
  throw new Error(`the import ended with ${code}`)
}
const added = (proc.stdout.match(/^ {2}Done\./gm) ?? []).length
if (added !== count) throw new Error(`${added} of ${count} cards were added`)

const importSeconds = (ended - (firstCard ?? started)) / 1000
const totalSeconds = (ended - started) / 1000
const rate = count / importSeconds
const peakMiB = peak / 1024
// No tool does this import: each figure against its goal (at least 1 meets the rate, below 1 the memory).
console.log(`${count} cards at 150 dpi: ${rate.toFixed(1)} cards/s over the import (${importSeconds.toFixed(1)} s), no tool to compare with: ratio to the goal ${(rate / GOAL_CARDS_PER_SECOND).toFixed(2)} (goal >= ${GOAL_CARDS_PER_SECOND} cards/s)`)
console.log(`whole run with start-up: ${(count / totalSeconds).toFixed(1)} cards/s (${totalSeconds.toFixed(1)} s)`)
console.log(`peak process tree RSS: ${Math.round(peakMiB)} MiB, ratio to the goal ${(peakMiB / GOAL_PEAK_MIB).toFixed(2)} (goal < ${GOAL_PEAK_MIB} MiB)`)
