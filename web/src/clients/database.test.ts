import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, expect, it, vi } from 'vitest'
import { startHeadless } from '../testing/headless'
import { useHeadless } from '../testing/useHeadless'
import { BASE64_PREFIX } from './bytes'
import { Database } from './database'
import { ServiceError } from './bridge'

const headless = useHeadless()

const SCHEMA = [
  {
    version: 1,
    description: 'pictures',
    sql: 'CREATE TABLE images (idimage INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER, data BLOB);',
  },
  { version: 2, description: 'notes', sql: 'CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);' },
]

// A picture-sized run of every byte value.
function picture(size: number, seed: number): Uint8Array {
  const bytes = new Uint8Array(size)
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + seed) & 0xff
  return bytes
}

describe('Database', () => {
  it('stores pictures as bytes and reads them back', async () => {
    const db = await Database.load('sqlite:client-roundtrip.db', SCHEMA)
    expect(db.handle % 8).toBe(0)
    const big = picture(30000, 7)
    const first = await db.execute('INSERT INTO images (kind, data) VALUES (?, ?)', [1, big])
    expect(first).toEqual({ rowsAffected: 1, lastInsertId: 1 })
    await db.execute('INSERT INTO images (kind, data) VALUES (?, ?)', [2, new Uint8Array(0)])
    await db.execute('INSERT INTO images (kind, data) VALUES (?, ?)', [3, null])
    // An array of numbers binds bytes too, each taken modulo 256.
    await db.execute('INSERT INTO images (kind, data) VALUES (?, ?)', [4, [1, 2, 300]])

    const rows = await db.fetch<{ idimage: number; kind: number; data: Uint8Array | null }>(
      'SELECT idimage, kind, data FROM images ORDER BY idimage',
    )
    expect(rows.map((r) => r.kind)).toEqual([1, 2, 3, 4])
    expect(rows[0].data).toBeInstanceOf(Uint8Array)
    expect(rows[0].data).toEqual(big)
    expect(rows[1].data).toEqual(new Uint8Array(0))
    expect(rows[2].data).toBeNull()
    expect(rows[3].data).toEqual(new Uint8Array([1, 2, 44]))

    // Bytes as a placeholder of a query.
    const found = await db.fetch('SELECT kind FROM images WHERE data = ?', [big])
    expect(found).toEqual([{ kind: 1 }])
    await db.close()
  })

  it('turns a stored text with the prefix into bytes as well', async () => {
    const db = await Database.load('sqlite:client-prefix.db', SCHEMA)
    await db.execute(`INSERT INTO notes (text) VALUES ('${BASE64_PREFIX}AQID'), ('plain')`)
    const rows = await db.fetch<{ text: unknown }>('SELECT text FROM notes ORDER BY id')
    expect(rows).toEqual([{ text: new Uint8Array([1, 2, 3]) }, { text: 'plain' }])
    await db.close()
  })

  it('reports the service texts as Errors', async () => {
    const db = await Database.load('sqlite:client-errors.db', SCHEMA)
    await expect(db.execute('INSERT INTO notes (text) VALUES (?)', [{}])).rejects.toThrow(
      new ServiceError('plugin:database|execute', 'Unable to bind placeholder value'),
    )
    await expect(db.fetch('SELECT * FROM missing')).rejects.toThrow(
      new ServiceError('plugin:database|fetch', 'error returned from database: no such table: missing'),
    )
    await expect(Database.load('client-errors.db')).rejects.toThrow(
      new ServiceError('plugin:database|load', 'invalid connection string supplied'),
    )
    await db.close()
    await expect(db.fetch('SELECT 1')).rejects.toThrow(new ServiceError('plugin:database|fetch', 'unknown database'))
    await expect(db.close()).rejects.toThrow(new ServiceError('plugin:database|close', 'unknown database'))
  })

  it('keeps an attached database on the handle between requests', async () => {
    const secondaryPath = join(headless.host.dataHome, 'com.ladlewise.desktop', 'client-secondary.db')
    const secondary = await Database.load(`sqlite:${secondaryPath}`, SCHEMA)
    await secondary.execute("INSERT INTO notes (text) VALUES ('from the secondary'), ('second')")
    const main = await Database.load('sqlite:client-main.db', SCHEMA)

    await main.execute('ATTACH DATABASE ? AS secondary', [secondaryPath])
    const copied = await main.execute('INSERT INTO notes (text) SELECT text FROM secondary.notes')
    expect(copied).toEqual({ rowsAffected: 2, lastInsertId: 2 })
    await expect(main.execute('ATTACH DATABASE ? AS secondary', [secondaryPath])).rejects.toThrow(
      new ServiceError('plugin:database|execute', 'error returned from database: database secondary is already in use'),
    )
    await main.execute("DETACH DATABASE 'secondary'")
    await expect(main.fetch('SELECT * FROM secondary.notes')).rejects.toThrow(
      new ServiceError('plugin:database|fetch', 'error returned from database: no such table: secondary.notes'),
    )
    expect(await main.fetch('SELECT text FROM notes ORDER BY id')).toEqual([
      { text: 'from the secondary' },
      { text: 'second' },
    ])
    await main.close()
    await secondary.close()
  })

  it('closes every database at exit, after its running request', async () => {
    const dataHome = mkdtempSync(join(tmpdir(), 'lw-db-exit-'))
    const host = startHeadless({ dataHome })
    try {
      const file = join(dataHome, 'com.ladlewise.desktop', 'exit.db')
      const dbid = await host.send('plugin:database|load', { connstr: 'sqlite:exit.db', migrations: SCHEMA })
      await host.send('plugin:database|execute', {
        dbid,
        sql: "INSERT INTO notes (text) VALUES ('kept')",
        placeholders: [],
      })
      await host.send('plugin:database|execute', { dbid, sql: 'CREATE TABLE scratch (x)', placeholders: [] })
      const slow = host.send('plugin:database|execute', {
        dbid,
        sql: 'INSERT INTO scratch WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000) SELECT x FROM c',
        placeholders: [],
      })
      // Running, it holds the file's write lock.
      const writing = () => {
        try {
          execFileSync('sqlite3', [file, 'BEGIN IMMEDIATE; ROLLBACK;'], { stdio: 'pipe' })
          return false
        } catch {
          return true
        }
      }
      await vi.waitFor(() => expect(writing()).toBe(true), { timeout: 60000, interval: 5 })
      const exit = await host.close()
      expect(exit.code).toBe(0)
      expect(await slow).toEqual([2000000, 2000000])
      // A closed connection leaves no write-ahead log behind.
      expect(existsSync(`${file}-wal`)).toBe(false)
      expect(execFileSync('sqlite3', [file, 'SELECT text FROM notes']).toString()).toBe('kept\n')
    } finally {
      rmSync(dataHome, { recursive: true, force: true })
    }
  })
})
