// Resizing a 4000x3000 RGBA picture to 800x600 with Lanczos3 and encoding it
// as JPEG at quality 90 through the page's image client in the headless host
// (the pixels sent as the page sends them, the JPEG read back), against
// ImageMagick's convert doing the same on the same pixels from a raw file;
// the two in turn. Prints each side's median, the ratios and the goal;
// asserts nothing about speed.
import { spawnSync } from 'node:child_process'
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, test } from 'vitest'
import { FilterType, Image, ImageType } from '../web/src/clients/image'
import { useHeadless } from '../web/src/testing/useHeadless'

const W = 4000
const H = 3000
const RUNS = 5

useHeadless()
const folder = mkdtempSync(join(tmpdir(), 'lw-image-bench-'))
afterAll(() => rmSync(folder, { recursive: true, force: true }))

// Gradients with a little noise, roughly as costly to encode as a photo.
function pixels(): Uint8Array {
  const p = new Uint8Array(W * H * 4)
  let seed = 12345
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      seed ^= seed << 13
      seed >>>= 0
      seed ^= seed >>> 17
      seed ^= seed << 5
      seed >>>= 0
      const o = (y * W + x) * 4
      p[o] = Math.floor((x * 255) / W) + (seed & 7)
      p[o + 1] = Math.floor((y * 255) / H) + ((seed >>> 3) & 7)
      p[o + 2] = ((Math.floor(x / 40) + Math.floor(y / 40)) % 2) * 160 + ((seed >>> 6) & 15)
      p[o + 3] = 255
    }
  return p
}

const median = (a: number[]) => [...a].sort((x, y) => x - y)[a.length >> 1]

test('picture resize and encode through the bridge', async () => {
  const data = pixels()
  const raw = join(folder, 'in.rgba')
  writeFileSync(raw, data)
  const magick = (): number => {
    const t0 = performance.now()
    const run = spawnSync('/usr/bin/convert', ['-size', `${W}x${H}`, '-depth', '8', `rgba:${raw}`, '-filter', 'Lanczos',
      '-resize', '800x600', '-quality', '90', join(folder, 'magick.jpg')], { encoding: 'utf8' })
    if (run.status !== 0) throw new Error(`convert failed: ${run.stderr}`)
    return performance.now() - t0
  }
  let jpegBytes = 0
  // Where the time goes: sending the pixels, the resize, the encode with its answer.
  const steps: [number, number, number][] = []
  const bridge = async (): Promise<number> => {
    const t0 = performance.now()
    const image = await Image.from_vec(ImageType.Rgba, W, H, data)
    const t1 = performance.now()
    try {
      await image.resize(800, 600, FilterType.Lanczos3)
      const t2 = performance.now()
      jpegBytes = (await image.encode_jpeg(90)).length
      steps.push([t1 - t0, t2 - t1, performance.now() - t2])
    } finally {
      await image.destroy()
    }
    return performance.now() - t0
  }
  await bridge()
  const tool: number[] = []
  const page: number[] = []
  for (let i = 0; i < RUNS; i++) {
    tool.push(magick())
    page.push(await bridge())
  }
  const ratios = page.map((t, i) => t / tool[i]).sort((a, b) => a - b)
  console.log(
    [
      `4000x3000 RGBA -> 800x600 Lanczos3 + JPEG 90, ${RUNS} pairs in turn`,
      `  image client, headless host: median ${median(page).toFixed(0)} ms (${jpegBytes} bytes), ` +
        `floor convert ${median(tool).toFixed(0)} ms (${statSync(join(folder, 'magick.jpg')).size} bytes, reading the raw file included), ` +
        `ratio min ${ratios[0].toFixed(2)} median ${median(ratios).toFixed(2)} max ${ratios[ratios.length - 1].toFixed(2)} (goal <= 1.5)`,
      `  of which, medians: pixels sent ${median(steps.map((s) => s[0])).toFixed(0)} ms, resize ${median(steps.map((s) => s[1])).toFixed(0)} ms, ` +
        `encode and answer ${median(steps.map((s) => s[2])).toFixed(0)} ms`,
    ].join('\n'),
  )
})
