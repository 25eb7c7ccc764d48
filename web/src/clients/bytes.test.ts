import { describe, expect, it } from 'vitest'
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
