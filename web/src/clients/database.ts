// The page's client of the database service: one `Database` per open
// database. Bytes travel in the bridge's byte form (clients/bytes), both in
// placeholders and in result cells.
import { invoke } from './bridge'
import { convertBinaryPlaceholders, decodeByteCells } from './bytes'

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

/** `timeLimitMs`: once the text has run that long, it is interrupted and its transaction rolled back. */
export interface StatementOptions {
  timeLimitMs?: number
}

function timeLimit(options: StatementOptions): { timeLimitMs?: number } {
  return options.timeLimitMs === undefined ? {} : { timeLimitMs: options.timeLimitMs }
}

export class Database {
  constructor(readonly handle: number) {}

  static async load(connstr: string, migrations: readonly Migration[] = []): Promise<Database> {
    return new Database(await invoke<number>('plugin:database|load', { connstr, migrations }))
  }

  async fetch<T = Row>(sql: string, placeholders: unknown[] = [], options: StatementOptions = {}): Promise<T[]> {
    const rows = await invoke<Row[]>('plugin:database|fetch', {
      dbid: this.handle,
      sql,
      placeholders: await convertBinaryPlaceholders(placeholders),
      ...timeLimit(options),
    })
    await decodeByteCells(rows)
    return rows as T[]
  }

  async execute(sql: string, placeholders: unknown[] = [], options: StatementOptions = {}): Promise<ExecuteResult> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>('plugin:database|execute', {
      dbid: this.handle,
      sql,
      placeholders: await convertBinaryPlaceholders(placeholders),
      ...timeLimit(options),
    })
    return { rowsAffected, lastInsertId }
  }

  async close(): Promise<void> {
    await invoke('plugin:database|close', { dbid: this.handle })
  }
}
