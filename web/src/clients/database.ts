// The page's client of the database service: one `Database` per open
// database. Bytes travel in the bridge's byte form (clients/bytes), both in
// placeholders and in result cells.
import { invoke } from './bridge'
import { convertBinaryPlaceholders, decodeByteCells } from './bytes'

// Callers that learnt these names from this module keep them.
export { BASE64_PREFIX, base64DataToBytes, bytesToBase64Data, convertBinaryPlaceholders } from './bytes'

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
    await decodeByteCells(rows)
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
