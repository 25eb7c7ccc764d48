import { existsSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, expect, test } from 'vitest'
import { Database } from '../clients/database'
import { countCommands } from '../testing/commandCounts'
import { useHeadless } from '../testing/useHeadless'
import { ConnectionsClass, MAIN_DATABASE_NAME, PathProviderClass, type SecondaryDatabase } from './connections'
import { RecipeMigrations } from './migrations'

const headless = useHeadless()
const folder = mkdtempSync(join(tmpdir(), 'lw-connections-'))
let files = 0

function connectionsAt(path: string | null = join(folder, `main-${++files}.db`)): ConnectionsClass {
  const paths = new PathProviderClass()
  paths.databaseName = path
  return new ConnectionsClass(paths)
}

function secondary(iddatabase: number, relative_path: string | null): SecondaryDatabase {
  return { iddatabase, name: `bundle ${iddatabase}`, description: null, relative_path, bundle_authoritative_uri: null }
}

// A database file with nothing in it yet, as a bundle would be before its first use.
async function emptyDatabaseFile(name: string): Promise<string> {
  const path = join(folder, name)
  await (await Database.load(`sqlite:${path}`, [])).close()
  return path
}

const TABLES = [
  '_sqlx_migrations',
  'bundle_downloads',
  'images',
  'ingredients',
  'recipe_ingredients',
  'recipe_steps',
  'recipe_tips',
  'recipe_tools',
  'recipes',
  'recipes_index',
  'secondary_databases',
  'settings',
  'simple_objects',
  'tools',
]

describe('main database', () => {
  test('a new file gets every table and eight migration rows; opening it again applies nothing', async () => {
    const connections = connectionsAt()
    await connections.connectPrimary()
    const db = connections.primary!
    const tables = await db.fetch(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'recipes_index_%' ORDER BY name",
    )
    expect(tables.map((t) => t.name)).toEqual(TABLES)
    for (const table of TABLES.filter((t) => t !== '_sqlx_migrations')) {
      expect(await db.fetch(`SELECT count(*) AS n FROM ${table}`)).toEqual([{ n: 0 }])
    }
    const recorded = await db.fetch(
      'SELECT version, description, installed_on, execution_time FROM _sqlx_migrations ORDER BY version',
    )
    expect(recorded.map((m) => [m.version, m.description])).toEqual(
      RecipeMigrations.map((m) => [m.version, m.description]),
    )

    await connections.disconnectPrimary()
    expect(connections.primary).toBeUndefined()
    await connections.connectPrimary()
    const again = await connections.primary!.fetch(
      'SELECT version, description, installed_on, execution_time FROM _sqlx_migrations ORDER BY version',
    )
    expect(again).toEqual(recorded)
  })

  test('connecting again, or twice at once, opens the file once', async () => {
    const counts = countCommands(headless.host)
    const connections = connectionsAt()
    await Promise.all([connections.connectPrimary(), connections.connectPrimary()])
    await connections.connectPrimary()
    expect(counts.get('plugin:database|load')).toBe(1)
    expect(connections.primary).toBeDefined()
  })

  test('a recorded migration text that differs by one blank is refused', async () => {
    const path = join(folder, 'changed.db')
    const changed = RecipeMigrations.map((m) =>
      m.version === 6 ? { ...m, sql: m.sql.replace('TEXT PRIMARY KEY', 'TEXT  PRIMARY KEY') } : m,
    )
    await (await Database.load(`sqlite:${path}`, changed)).close()

    const connections = connectionsAt(path)
    await expect(connections.connectPrimary()).rejects.toThrow(
      'migration 6 was previously applied but has been modified',
    )
    expect(connections.primary).toBeUndefined()
  })

  test('no database name is refused', async () => {
    for (const name of ['', null]) {
      await expect(connectionsAt(name).connectPrimary()).rejects.toThrow(
        'Unexpected: no path for primary database name!',
      )
    }
    expect(new PathProviderClass().databaseName).toBe(MAIN_DATABASE_NAME)
  })
})

describe('secondary databases', () => {
  test('each is opened once, on first use, and kept', async () => {
    const connections = connectionsAt()
    expect(connections.secondaries.size).toBe(0)
    const row = secondary(3, await emptyDatabaseFile('bundle-3.db'))
    const counts = countCommands(headless.host)
    const [a, b] = await Promise.all([connections.connectSecondary(row), connections.connectSecondary(row)])
    expect(a).toBe(b)
    expect(await connections.connectSecondary(row)).toBe(a)
    expect(counts.get('plugin:database|load')).toBe(1)
    expect([...connections.secondaries]).toEqual([[3, a]])
    // Brought up to the full schema in its own file.
    expect(await a.fetch('SELECT count(*) AS n FROM _sqlx_migrations')).toEqual([{ n: 8 }])
  })

  test('a missing row or path is refused, and nothing is kept', async () => {
    const connections = connectionsAt()
    await expect(connections.connectSecondary(undefined)).rejects.toThrow('no db specified in connectSecondary()')
    await expect(connections.connectSecondary(secondary(4, null))).rejects.toThrow(
      "Unexpected: no relative path for secondary database 'bundle 4'.",
    )
    await expect(connections.connectSecondary(secondary(4, join(folder, 'missing', 'x.db')))).rejects.toThrow()
    // A registered file that went missing is not made again as an empty database.
    const gone = join(folder, 'bundle-gone.db')
    await expect(connections.connectSecondary(secondary(4, gone))).rejects.toThrow(
      `unable to open database file: ${gone}`,
    )
    expect(existsSync(gone)).toBe(false)
    expect(connections.secondaries.size).toBe(0)
    await connections.connectSecondary(secondary(4, await emptyDatabaseFile('bundle-4.db')))
    expect(connections.secondaries.has(4)).toBe(true)
  })
})
