// The registry of secondary recipe databases, and the index build that makes
// a registered database's recipes searchable from the main database.
import { computed, reactive, readonly } from 'vue'
import { appDataDir, join } from '../clients/path'
import { ewrite } from '../clients/stdout'
import { Connections, type SecondaryDatabase } from './connections'

export type { SecondaryDatabase }

/** What `register` takes: a registry row without its id. */
export interface DatabaseRegistration {
  name: string | null
  description: string | null
  relative_path: string
  bundle_authoritative_uri?: string | null
}

/** Schema name of a database while its index is built: one build at a time. */
const SCHEMA = 'secondary'

/**
 * One index row per recipe of the attached database: its name, a text of its
 * subtitle, description, tips and step texts, and its ingredient names.
 *
 * Tips, steps and ingredients are grouped per recipe first and joined to the
 * recipes, so the build is linear in the size of the database. Each piece
 * keeps the words and order of a per-recipe lookup: tips and step texts are
 * made distinct and sorted, with one blank added so that the text is never
 * NULL; ingredient names come in stored order and are NULL when there are
 * none. (The ORDER BY of each grouped subquery is kept by SQLite because the
 * outer query aggregates with an order-sensitive function.)
 */
function indexStatement(iddatabase: number): string {
  const s = `${SCHEMA}.`
  return `INSERT INTO recipes_index
SELECT
  r.idrecipe AS idrecipe,
  ${iddatabase} AS iddatabase,
  r.name AS name,
  COALESCE(r.subtitle, '') || ' ' || COALESCE(r.description, '') || ' ' || tips.text || ' ' || steps.text AS recipe_text,
  ing.text AS ingredients
FROM (
  SELECT idrecipe, GROUP_CONCAT(long_desc, ' ') AS text FROM (
    SELECT long_desc, idrecipe FROM ${s}recipe_steps
    UNION SELECT ' ' AS long_desc, idrecipe FROM ${s}recipes
    ORDER BY idrecipe, long_desc
  ) GROUP BY idrecipe
) AS steps
CROSS JOIN ${s}recipes AS r ON r.idrecipe = steps.idrecipe
JOIN (
  SELECT idrecipe, GROUP_CONCAT(tip, ' ') AS text FROM (
    SELECT tip, idrecipe FROM ${s}recipe_tips
    UNION SELECT ' ' AS tip, idrecipe FROM ${s}recipes
    ORDER BY idrecipe, tip
  ) GROUP BY idrecipe
) AS tips ON tips.idrecipe = r.idrecipe
LEFT JOIN (
  SELECT idrecipe, GROUP_CONCAT(name, ' ') AS text FROM (
    SELECT r_ing.idrecipe AS idrecipe, ing.name AS name
    FROM ${s}recipe_ingredients AS r_ing
    LEFT JOIN ${s}ingredients AS ing ON ing.idingredient = r_ing.idingredient
    ORDER BY r_ing.idrecipe, r_ing.rowid
  ) GROUP BY idrecipe
) AS ing ON ing.idrecipe = r.idrecipe`
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

// Builds share the schema name on the main connection, so registrations run
// one after another, also across store instances.
let registrations: Promise<unknown> = Promise.resolve()
function oneAtATime<T>(task: () => Promise<T>): Promise<T> {
  const run = registrations.then(task)
  registrations = run.catch(() => undefined)
  return run
}

export class RecipeDatabasesStoreClass {
  readonly connections: Connections
  readonly privateState = reactive({ secondaries: [] as SecondaryDatabase[] })
  readonly state = readonly(this.privateState)
  private readonly byId = computed(() => {
    const map = new Map<number, SecondaryDatabase>()
    for (const row of this.state.secondaries) if (row) map.set(row.iddatabase, row as SecondaryDatabase)
    return map as ReadonlyMap<number, Readonly<SecondaryDatabase>>
  })

  constructor(connections: Connections = Connections) {
    this.connections = connections
  }

  /** Registered databases by `iddatabase`; follows every reload of the list. */
  get secondaries(): ReadonlyMap<number, Readonly<SecondaryDatabase>> {
    return this.byId.value
  }

  async init(): Promise<ReadonlyMap<number, Readonly<SecondaryDatabase>>> {
    const rows = await this.connections.requirePrimary().fetch('SELECT * FROM secondary_databases')
    this.privateState.secondaries = rows as unknown as SecondaryDatabase[]
    return this.secondaries
  }

  /** Adds a database to the registry and its recipes to the index. */
  register(registration: DatabaseRegistration): Promise<void> {
    return oneAtATime(async () => {
      const db = this.connections.requirePrimary()
      const { lastInsertId: iddatabase } = await db.execute(
        'INSERT INTO secondary_databases (name, description, relative_path, bundle_authoritative_uri) VALUES (?, ?, ?, ?)',
        [
          registration.name ?? null,
          registration.description ?? null,
          registration.relative_path ?? null,
          registration.bundle_authoritative_uri ?? null,
        ],
      )
      try {
        await this.buildIndex(registration.relative_path, iddatabase)
      } catch (error) {
        // A registry row without index rows would also keep the file from
        // ever being registered again (its path is unique).
        await db
          .execute('DELETE FROM secondary_databases WHERE iddatabase = ?', [iddatabase])
          .catch((cleanup: unknown) =>
            ewrite(`failed to remove registration ${iddatabase}: ${messageOf(cleanup)}`).catch(() => undefined),
          )
        throw error
      }
      await this.init()
    })
  }

  async unregister(row: Pick<SecondaryDatabase, 'iddatabase'>): Promise<void> {
    const db = this.connections.requirePrimary()
    await db.execute('DELETE FROM recipes_index WHERE iddatabase = ?', [row.iddatabase])
    await db.execute('DELETE FROM secondary_databases WHERE iddatabase = ?', [row.iddatabase])
  }

  private async buildIndex(relativePath: string, iddatabase: number): Promise<void> {
    if (!Number.isSafeInteger(iddatabase)) throw new Error(`Unexpected database id ${iddatabase}.`)
    const db = this.connections.requirePrimary()
    const path = relativePath.startsWith('/') ? relativePath : await join(await appDataDir(), relativePath)
    await db.execute(`ATTACH DATABASE ? AS ${SCHEMA}`, [path])
    try {
      await db.execute(indexStatement(iddatabase))
    } finally {
      try {
        await db.execute(`DETACH DATABASE '${SCHEMA}'`)
      } catch (error) {
        const note = `failed to detach secondary: ${messageOf(error)}`
        console.error(note)
        await ewrite(note).catch(() => undefined)
      }
    }
  }
}
export type RecipeDatabasesStore = RecipeDatabasesStoreClass
export const RecipeDatabasesStore = new RecipeDatabasesStoreClass(Connections)
