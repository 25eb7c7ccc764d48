// The page's client of the database service: one `Database` per open
// database. Bytes travel as BASE64_PREFIX followed by base64 text, both in
// placeholders and in result cells.
import { invoke } from './bridge'

export const BASE64_PREFIX = '__tpd_base64__:'

export interface Migration {
  version: number
  description: string
  sql: string
}

export interface ExecuteResult {
  rowsAffected: number
  lastInsertId: number
}

type Row = Record<string, unknown>

// Calls a command; a failure becomes an Error carrying the service's text.
export async function invokeProxy<T = unknown>(cmd: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(cmd, args)
  } catch (e) {
    const message = typeof e === 'string' ? e : (e as { message?: unknown } | null)?.message
    throw new Error(String(message))
  }
}

type Bytes = Uint8Array | ArrayBuffer | Uint8ClampedArray

function isBytes(v: unknown): v is Bytes {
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

export function convertBinaryPlaceholders(values: unknown[]): Promise<unknown[]> {
  return Promise.all(values.map(async (v) => (isBytes(v) ? BASE64_PREFIX + (await bytesToBase64Data(v)) : v)))
}

export class Database {
  constructor(readonly handle: number) {}

  static async load(connstr: string, migrations: readonly Migration[] = []): Promise<Database> {
    return new Database(await invokeProxy<number>('plugin:database|load', { connstr, migrations }))
  }

  async fetch<T = Row>(sql: string, placeholders: unknown[] = []): Promise<T[]> {
    const rows = await invokeProxy<Row[]>('plugin:database|fetch', {
      dbid: this.handle,
      sql,
      placeholders: await convertBinaryPlaceholders(placeholders),
    })
    // Every prefixed text becomes bytes, one cell after the other.
    for (const row of rows) {
      for (const key of Object.keys(row)) {
        const value = row[key]
        if (typeof value === 'string' && value.startsWith(BASE64_PREFIX)) {
          row[key] = await base64DataToBytes(value.slice(BASE64_PREFIX.length))
        }
      }
    }
    return rows as T[]
  }

  async execute(sql: string, placeholders: unknown[] = []): Promise<ExecuteResult> {
    const [rowsAffected, lastInsertId] = await invokeProxy<[number, number]>('plugin:database|execute', {
      dbid: this.handle,
      sql,
      placeholders: await convertBinaryPlaceholders(placeholders),
    })
    return { rowsAffected, lastInsertId }
  }

  async close(): Promise<void> {
    await invokeProxy('plugin:database|close', { dbid: this.handle })
  }
}
