import { afterEach, describe, expect, it, vi } from 'vitest'
import { BASE64_PREFIX, base64DataToBytes, bytesToBase64Data, convertBinaryPlaceholders } from './bytes'

describe('byte helpers', () => {
  it('encodes and decodes standard padded base64', async () => {
    const cases: [number[], string][] = [
      [[], ''],
      [[0x66], 'Zg=='],
      [[0x66, 0x6f], 'Zm8='],
      [[0xfb, 0xff, 0xbf], '+/+/'],
    ]
    for (const [bytes, text] of cases) {
      expect(await bytesToBase64Data(new Uint8Array(bytes))).toBe(text)
      expect(Array.from(await base64DataToBytes(text))).toEqual(bytes)
    }
  })

  it('prefixes every kind of byte array and leaves other values alone', async () => {
    const backing = new Uint8Array([9, 1, 2, 3, 9])
    const converted = await convertBinaryPlaceholders([
      new Uint8Array([1, 2, 3]),
      new Uint8Array([1, 2, 3]).buffer,
      new Uint8ClampedArray([1, 2, 3]),
      backing.subarray(1, 4),
      'text',
      5,
      null,
      [1, 2, 3],
    ])
    const prefixed = `${BASE64_PREFIX}AQID`
    expect(converted).toEqual([prefixed, prefixed, prefixed, prefixed, 'text', 5, null, [1, 2, 3]])
  })
})

describe('base64 without the runtime helpers', () => {
  // Every byte value, at an odd offset into its backing store.
  const backing = new Uint8Array(3003).map((_, i) => (i * 131 + 7) & 0xff)
  const bytes = backing.subarray(1, 3002)
  const TEXTS = [
    '',
    'Zg==',
    'Zg',
    'Zm8=',
    'Zm8',
    '+/+/',
    ' Zm\n9v\tYg==',
    'Zg= =',
    'AQID',
    'A',
    'Zg=',
    'AB=C',
    '*AAA',
    'Zm9v=',
  ]
  // Padding out of place, and characters outside the alphabet (one beyond ASCII).
  TEXTS.push('=', '==', '===', 'Zm8==', 'Zg==Zg==', 'Zm9v===', 'Zm-_', 'é', 'Zm8\u0100')
  const paths = [
    ['Buffer', () => undefined],
    ['a plain loop', () => vi.stubGlobal('Buffer', undefined)],
  ] as const

  afterEach(() => vi.unstubAllGlobals())

  // The data URL's decoding, which the page used before, as the reference.
  async function byDataUrl(text: string): Promise<number[] | 'refused'> {
    try {
      return [...new Uint8Array(await (await fetch(`data:application/octet-stream;base64,${text}`)).arrayBuffer())]
    } catch {
      return 'refused'
    }
  }

  it.each(paths)('through %s: the data URL results, and the text of every byte value', async (_path, setUp) => {
    const expected = await Promise.all(TEXTS.map(byDataUrl))
    const encoded = Buffer.from(bytes).toString('base64')
    setUp()
    expect(typeof (Uint8Array.prototype as { toBase64?: unknown }).toBase64, 'no native base64 here').toBe('undefined')
    const decoded = await Promise.all(
      TEXTS.map((t) =>
        base64DataToBytes(t).then(
          (b) => [...b],
          () => 'refused' as const,
        ),
      ),
    )
    expect(decoded).toEqual(expected)
    expect(await bytesToBase64Data(bytes)).toBe(encoded)
    expect(await base64DataToBytes(encoded)).toEqual(new Uint8Array(bytes))
    expect(await bytesToBase64Data(backing.buffer)).toBe(await bytesToBase64Data(new Uint8ClampedArray(backing)))
  })
})
