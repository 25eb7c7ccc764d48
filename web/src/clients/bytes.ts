// Bytes on the bridge: BASE64_PREFIX followed by standard padded base64
// text, in arguments and in answers alike. Every client that moves bytes
// converts through here.

export const BASE64_PREFIX = '__tpd_base64__:'

export type Bytes = Uint8Array | ArrayBuffer | Uint8ClampedArray

export function isBytes(v: unknown): v is Bytes {
  return v instanceof Uint8Array || v instanceof ArrayBuffer || v instanceof Uint8ClampedArray
}

// The bytes that `bytes` views, without copying them: a typed array's own part of its buffer only.
export function bytesView(bytes: Bytes | ArrayBufferView): Uint8Array {
  return bytes instanceof ArrayBuffer
    ? new Uint8Array(bytes)
    : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
}

// The pieces one after the other, in a buffer of their size.
export function concatBytes(pieces: readonly Uint8Array[]): Uint8Array<ArrayBuffer> {
  const whole = new Uint8Array(pieces.reduce((n, p) => n + p.byteLength, 0))
  let at = 0
  for (const p of pieces) {
    whole.set(p, at)
    at += p.byteLength
  }
  return whole
}

// Where the runtime has them, the typed array's own base64 methods (the page
// in WebKit), else Node's Buffer (the page's modules under test), else a loop.
interface NativeBase64 {
  fromBase64?: (text: string) => Uint8Array
}

function base64ByLoop(bytes: Uint8Array): string {
  let binary = ''
  const chunk = 0x8000
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk))
  }
  return btoa(binary)
}

function bytesByLoop(text: string): Uint8Array {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

const BLANKS = /[\t\n\f\r ]/g
const ALPHABET = new Uint8Array(128)
for (const c of 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/') ALPHABET[c.charCodeAt(0)] = 1

// The forgiving base64 of data URLs, blanks removed: the padding optional, but
// only where it completes the last group of four. A loop over the characters:
// the equivalent regular expression took a quarter of a millisecond per picture.
function isForgivingBase64(text: string): boolean {
  let end = text.length
  if (text.endsWith('==')) {
    end -= 2
    if (end % 4 !== 2) return false
  } else if (text.endsWith('=')) {
    end -= 1
    if (end % 4 !== 3) return false
  } else if (end % 4 === 1) return false
  for (let i = 0; i < end; i++) {
    const c = text.charCodeAt(i)
    if (c > 127 || ALPHABET[c] === 0) return false
  }
  return true
}

function decode(text: string): Uint8Array {
  const fromBase64 = (Uint8Array as NativeBase64).fromBase64
  if (typeof fromBase64 === 'function') return fromBase64(text)
  const compact = text.replace(BLANKS, '')
  if (!isForgivingBase64(compact)) throw new TypeError('invalid base64 text')
  if (typeof Buffer === 'function') {
    const buffer = Buffer.from(compact, 'base64')
    // A copy: a small Buffer is a window on a shared pool.
    return new Uint8Array(buffer)
  }
  return bytesByLoop(compact)
}

function encode(view: Uint8Array): string {
  const toBase64 = (view as { toBase64?: () => string }).toBase64
  if (typeof toBase64 === 'function') return toBase64.call(view)
  if (typeof Buffer === 'function') return Buffer.from(view.buffer, view.byteOffset, view.byteLength).toString('base64')
  return base64ByLoop(view)
}

/** The standard padded base64 text of the bytes. */
export function bytesToBase64Data(bytes: Bytes): Promise<string> {
  return Promise.resolve(encode(bytesView(bytes)))
}

/** The bytes of a base64 text; refuses a text that is not base64. */
export async function base64DataToBytes(text: string): Promise<Uint8Array> {
  return decode(text)
}

// Byte arrays become prefixed texts; every other value stays as it is.
export function convertBinaryPlaceholders(values: unknown[]): Promise<unknown[]> {
  return Promise.all(values.map(async (v) => (isBytes(v) ? BASE64_PREFIX + (await bytesToBase64Data(v)) : v)))
}

// Every prefixed text cell of the rows becomes bytes, in place.
export async function decodeByteCells(rows: Record<string, unknown>[]): Promise<void> {
  for (const row of rows) {
    for (const key of Object.keys(row)) {
      const value = row[key]
      if (typeof value === 'string' && value.startsWith(BASE64_PREFIX)) {
        row[key] = await base64DataToBytes(value.slice(BASE64_PREFIX.length))
      }
    }
  }
}
