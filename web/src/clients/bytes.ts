// Bytes on the bridge: BASE64_PREFIX followed by standard padded base64
// text, in arguments and in answers alike. Every client that moves bytes
// converts through here.

export const BASE64_PREFIX = '__tpd_base64__:'

export type Bytes = Uint8Array | ArrayBuffer | Uint8ClampedArray

export function isBytes(v: unknown): v is Bytes {
  return v instanceof Uint8Array || v instanceof ArrayBuffer || v instanceof Uint8ClampedArray
}

// Without a FileReader (Node, where the page's modules are tested), the same
// text comes from btoa.
function base64ByBtoa(bytes: Uint8Array): string {
  let binary = ''
  const chunk = 0x8000
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk))
  }
  return btoa(binary)
}

// The base64 text of the bytes: the body of their data URL.
export function bytesToBase64Data(bytes: Bytes, type = 'application/octet-stream'): Promise<string> {
  const view =
    bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  if (typeof FileReader === 'undefined') return Promise.resolve(base64ByBtoa(view))
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => {
      const url = reader.result as string
      resolve(url.slice(url.indexOf(',') + 1))
    }
    reader.onerror = () => reject(reader.error)
    reader.readAsDataURL(new Blob([view as Uint8Array<ArrayBuffer>], { type }))
  })
}

export async function base64DataToBytes(text: string): Promise<Uint8Array> {
  const response = await fetch(`data:application/octet-stream;base64,${text}`)
  return new Uint8Array(await response.arrayBuffer())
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
