// The page's connections to recipe databases: the main one, opened once, and
// each registered secondary one, opened on first use and kept.
import { Database } from '../clients/database'
import { RecipeMigrations } from './migrations'

export const MAIN_DATABASE_NAME = 'platewright.db'

/** A row of `secondary_databases`. */
export interface SecondaryDatabase {
  iddatabase: number
  name: string | null
  description: string | null
  relative_path: string | null
  bundle_authoritative_uri: string | null
}

export class PathProviderClass {
  /** File name (resolved in the application-data folder) or path of the main database. */
  databaseName: string | null | undefined = MAIN_DATABASE_NAME
}
export type PathProvider = PathProviderClass
export const PathProvider = new PathProviderClass()

function connectionText(path: string): string {
  return `sqlite:${path}`
}

export class ConnectionsClass {
  readonly pathProvider: PathProviderClass
  private mainConnection: Database | undefined
  private pendingMain: Promise<Database> | undefined
  private readonly opened = new Map<number, Database>()
  // Calls that overlap wait for the one load in flight rather than opening a
  // second handle to the same file.
  private readonly pending = new Map<number, Promise<Database>>()

  constructor(pathProvider: PathProviderClass = PathProvider) {
    this.pathProvider = pathProvider
  }

  /** The main database, once `connectPrimary` has completed. */
  get primary(): Database | undefined {
    return this.mainConnection
  }

  /** The main database; fails when it has not been connected. */
  requirePrimary(): Database {
    if (!this.mainConnection) throw new Error('Unexpected: primary database not connected.')
    return this.mainConnection
  }

  /** The secondary databases opened so far, by `iddatabase`. */
  get secondaries(): ReadonlyMap<number, Database> {
    return this.opened
  }

  async connectPrimary(): Promise<void> {
    if (this.mainConnection) return
    if (!this.pendingMain) {
      // The name is read now, so a change made after construction counts.
      const name = this.pathProvider.databaseName
      if (!name) throw new Error('Unexpected: no path for primary database name!')
      this.pendingMain = Database.load(connectionText(name), RecipeMigrations)
        .then((db) => (this.mainConnection = db))
        .finally(() => (this.pendingMain = undefined))
    }
    await this.pendingMain
  }

  async disconnectPrimary(): Promise<void> {
    if (this.pendingMain) await this.pendingMain.catch(() => undefined)
    const db = this.mainConnection
    if (!db) return
    await db.close()
    // A closed handle is no connection: a later connectPrimary opens it again.
    this.mainConnection = undefined
  }

  /** Closes a secondary database's connection, if one is open; the next use opens the file again. */
  async forget(iddatabase: number): Promise<void> {
    const db = this.opened.get(iddatabase) ?? (await this.pending.get(iddatabase)?.catch(() => undefined))
    this.opened.delete(iddatabase)
    await db?.close().catch(() => undefined)
  }

  async connectSecondary(row: SecondaryDatabase | null | undefined): Promise<Database> {
    if (!row) throw new Error('no db specified in connectSecondary()')
    const held = this.opened.get(row.iddatabase)
    if (held) return held
    const inFlight = this.pending.get(row.iddatabase)
    if (inFlight) return inFlight
    if (!row.relative_path) {
      throw new Error(`Unexpected: no relative path for secondary database '${row.name}'.`)
    }
    const id = row.iddatabase
    // Opened, never created: a missing file is an error that names it, not a new empty database.
    const load = Database.load(`${connectionText(row.relative_path)}?mode=rw`, RecipeMigrations)
      .then((db) => {
        this.opened.set(id, db)
        return db
      })
      .finally(() => this.pending.delete(id))
    this.pending.set(id, load)
    return load
  }
}
export type Connections = ConnectionsClass
export const Connections = new ConnectionsClass(PathProvider)
