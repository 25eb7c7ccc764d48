import { describe, expect, it } from 'vitest'
import { countCommands } from '../testing/commandCounts'
import { useHeadless } from '../testing/useHeadless'
import { FilterType, Image, ImageType } from './image'
import { ServiceError, type Transport, setTransport } from './bridge'

const headless = useHeadless()

function ramp(size: number): Uint8Array {
  return Uint8Array.from({ length: size }, (_, i) => (i * 37 + 11) & 0xff)
}

describe('Image client', () => {
  it('keeps pictures natively and reads them back', async () => {
    const cases: [ImageType, number, number, Uint8Array][] = [
      [ImageType.Rgb, 2, 2, ramp(12)],
      [ImageType.Rgb, 2, 2, ramp(13)],
      [ImageType.Rgba, 3, 1, ramp(12)],
    ]
    for (const [type, width, height, bytes] of cases) {
      const image = await Image.from_vec(type, width, height, bytes)
      expect(await image.info()).toEqual({ width, height })
      expect(await image.bytes()).toEqual(bytes)
      await image.destroy()
    }
  })

  it('carries pixels exactly, raw beside the request and as text where a transport has only text', async ({
    onTestFinished,
  }) => {
    const every = Uint8Array.from({ length: 256 * 3 }, (_, i) => i & 0xff)
    const large = ramp(1536 * 1024 + 7)
    const textOnly: Transport = { send: (cmd, args) => headless.host.send(cmd, args), onEvent: () => {} }
    onTestFinished(() => setTransport(headless.host))
    for (const transport of [headless.host, textOnly]) {
      setTransport(transport)
      for (const bytes of [ramp(3), every, large]) {
        const image = await Image.from_vec(ImageType.Rgb, 1, 1, bytes)
        // Compared whole: an element-wise diff of a megabyte takes seconds.
        const back = await image.bytes()
        expect([back.length, Buffer.from(back).equals(Buffer.from(bytes))]).toEqual([bytes.length, true])
        await image.destroy()
      }
      for (const bytes of [new Uint8Array(), ramp(1)])
        await expect(Image.from_vec(ImageType.Rgb, 1, 1, bytes)).rejects.toThrowError(
          new ServiceError('plugin:image|from_vec_rgb', 'invalid buffer size given'),
        )
    }
  })

  it('sends only the bytes of the array view', async () => {
    const buffer = ramp(40).buffer
    const view = new Uint8Array(buffer, 8, 12)
    const image = await Image.from_vec(ImageType.Rgb, 2, 2, view)
    expect(await image.bytes()).toEqual(new Uint8Array(buffer.slice(8, 20)))
    await image.destroy()
  })

  it('resizes to RGBA and encodes JPEG', async () => {
    const image = await Image.from_vec(ImageType.Rgb, 8, 6, new Uint8ClampedArray(8 * 6 * 3).fill(200))
    await image.resize(5, 3, FilterType.Lanczos3)
    expect(await image.info()).toEqual({ width: 5, height: 3 })
    const pixels = await image.bytes()
    expect(pixels).toEqual(new Uint8Array(5 * 3 * 4).fill(200).map((v, i) => (i % 4 === 3 ? 255 : v)))
    const jpeg = await image.encode_jpeg(80)
    expect([jpeg[0], jpeg[1], jpeg[jpeg.length - 2], jpeg[jpeg.length - 1]]).toEqual([0xff, 0xd8, 0xff, 0xd9])
    await image.destroy()
  })

  it('refuses in order, the page checks without a request', async () => {
    const counts = countCommands(headless.host)
    const sent = () => [...counts.values()].reduce((a, b) => a + b, 0)
    const image = await Image.from_vec(ImageType.Rgba, 1, 1, ramp(4))
    const local: [() => Promise<unknown>, string][] = [
      [() => Image.from_vec(ImageType.Rgb, 0, 0, new Uint8Array()), 'Invalid width given: 0'],
      [() => Image.from_vec(ImageType.Rgb, 2, -1, ramp(12)), 'Invalid height given: -1'],
      [() => image.resize(0, 5, FilterType.Nearest), 'Invalid width given: 0'],
      [() => image.resize(5, -3, FilterType.Nearest), 'Invalid height given: -3'],
    ]
    const before = sent()
    for (const [op, message] of local) await expect(op()).rejects.toThrowError(new Error(message))
    expect(sent()).toBe(before)

    // The service's texts arrive as error objects.
    const remote: [() => Promise<unknown>, string, string][] = [
      [() => Image.from_vec(ImageType.Rgb, 2, 2, ramp(11)), 'from_vec_rgb', 'invalid buffer size given'],
      [() => image.resize(2, 2, 'lanczos3' as FilterType), 'resize', 'invalid filter type'],
      [() => image.encode_jpeg(101), 'jpeg_encode', 'invalid jpeg quality value (should be between 1-100)'],
    ]
    for (const [op, command, message] of remote)
      await expect(op()).rejects.toThrowError(new ServiceError(`plugin:image|${command}`, message))

    await image.destroy()
    const afterDestroy = sent()
    for (const op of [() => image.destroy(), () => image.info(), () => image.bytes(), () => image.encode_jpeg(50)])
      await expect(op()).rejects.toThrowError(new Error('image already destroyed'))
    await expect(image.resize(0, 0, FilterType.Nearest)).rejects.toThrowError(new Error('image already destroyed'))
    expect(sent()).toBe(afterDestroy)
  })
})
