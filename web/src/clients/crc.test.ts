import { describe, expect, it } from 'vitest'
import { useHeadless } from '../testing/useHeadless'
import { crc32_iscsi } from './crc'

useHeadless()

describe('crc client', () => {
  it('answers the CRC-32C of the UTF-8 bytes', async () => {
    const cases: [string, number][] = [
      ['', 0],
      ['123456789', 0xe3069283],
      // The two bytes C3 A9.
      ['\u00e9', 464227804],
      ['Grüße aus 東京 🍲', 606177630],
    ]
    for (const [data, crc] of cases) expect(await crc32_iscsi(data)).toBe(crc)
    // A refusal reaches the caller as the bridge's text.
    await expect(crc32_iscsi(5 as unknown as string)).rejects.toThrow(/^invalid args `data` for command `crc32_iscsi`/)
  })
})
