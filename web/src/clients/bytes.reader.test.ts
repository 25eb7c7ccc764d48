// @vitest-environment happy-dom
// The page's own path: bytes read as a data URL by a FileReader.
import { expect, it } from 'vitest'
import { bytesToBase64Data } from './bytes'

it('takes the base64 body of the data URL, for any media type and view', async () => {
  expect(typeof FileReader).toBe('function')
  expect(await bytesToBase64Data(new Uint8Array([0x66, 0x6f]))).toBe('Zm8=')
  expect(await bytesToBase64Data(new Uint8Array([9, 0xfb, 0xff, 0xbf, 9]).subarray(1, 4), 'image/jpeg')).toBe('+/+/')
  expect(await bytesToBase64Data(new Uint8Array([]))).toBe('')
})
