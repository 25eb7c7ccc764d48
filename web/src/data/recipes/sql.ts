// What the store's statements share: numbers and names made safe for SQL texts, and notes.
import { ewrite } from '../../clients/stdout'
import { sqliteStr } from '../search'

// Numbers written into SQL texts must be whole numbers, whatever reached us.
export function sqlInt(value: unknown): string {
  const n = Number(value)
  if (!Number.isSafeInteger(n)) throw new Error(`Unexpected: ${String(value)} is not a whole number.`)
  return String(n)
}

export function sqlRows(rows: string[][]): string {
  return rows.map((values) => `(${values.join(', ')})`).join(', ')
}

export function quotedName(name: string): string {
  return sqliteStr(name.trim().toLowerCase())
}

export function note(message: string): void {
  ewrite(message).catch(() => console.warn(message))
}
