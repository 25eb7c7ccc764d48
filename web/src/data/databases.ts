// The registry of secondary recipe databases, and the index build that makes
// a registered database's recipes searchable from the main database.
import { computed, reactive, readonly } from 'vue'
import { messageOf } from '../clients/bridge'
import type { Database } from '../clients/database'
import { appDataDir } from '../clients/path'
import { ewrite } from '../clients/stdout'
import { Connections, type SecondaryDatabase } from './connections'
import { RecipeMigrations } from './migrations'
import { BEFORE_INDEX_CHANGE, afterIndexChange, searchCacheOf } from './searchCache'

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
// The id the registry row inserted just before takes (AUTOINCREMENT: the highest).
const NEW_REGISTRATION_ID = '(SELECT max(iddatabase) FROM main.secondary_databases)'

function indexStatement(iddatabase: string): string {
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

/** A file that cannot be registered as it is: not SQLite, or not the recipe schema. */
export class NotARecipeDatabaseError extends Error {}

// What the index build and the recipe reads use. Only tables: a view or a virtual
// table runs the file's own code on the main connection for as long as it likes.
const RECIPE_TABLES = [
  'images',
  'tools',
  'ingredients',
  'recipes',
  'recipe_ingredients',
  'recipe_tips',
  'recipe_tools',
  'recipe_steps',
  '_sqlx_migrations',
]

// Read-only, so neither the check nor the build writes into the file (a hot journal stays as it is).
function sqlId(value: number): string {
  if (!Number.isSafeInteger(value)) throw new Error(`Unexpected: ${String(value)} is not a database id.`)
  return String(value)
}

function readOnlyUri(path: string): string {
  return `file://${path.replace(/[%?#]/g, (c) => `%${c.charCodeAt(0).toString(16).padStart(2, '0')}`)}?mode=ro`
}

// Each table's columns against the main database's, which the same migrations made: a
// generated or hidden column is computed on every read (20 MB a row, for all the check can
// tell), and one the schema lacks is nothing the build or the reads expect. Answers the faults
// only, as (table, column, hidden, known), known -1 marking a column the file lacks.
const COLUMNS_AGAINST_MAIN = `SELECT * FROM (
  SELECT t.value AS tbl, x.name AS name, x.hidden AS hidden,
    EXISTS (SELECT 1 FROM pragma_table_xinfo(t.value, 'main') AS m WHERE m.name = x.name COLLATE NOCASE AND m.hidden = 0) AS known
  FROM json_each(?1) AS t, pragma_table_xinfo(t.value, '${SCHEMA}') AS x
  UNION ALL
  SELECT t.value, m.name, 0, -1
  FROM json_each(?1) AS t, pragma_table_xinfo(t.value, 'main') AS m
  WHERE NOT EXISTS (SELECT 1 FROM pragma_table_xinfo(t.value, '${SCHEMA}') AS x WHERE x.name = m.name COLLATE NOCASE)
) WHERE hidden != 0 OR known != 1`

function columnFault(rows: { tbl: string; name: string; hidden: number; known: number }[]): string | undefined {
  for (const { tbl, name, hidden, known } of rows) {
    if (Number(known) === -1) return `${tbl} lacks the column ${name}`
    if (Number(hidden) === 2 || Number(hidden) === 3) return `${tbl}.${name} is a generated column`
    if (Number(hidden) !== 0) return `${tbl}.${name} is a hidden column`
    if (!Number(known)) return `${tbl} has the column ${name}, which the recipe schema does not have`
  }
  return undefined
}

/** The most text, in bytes, that one recipe may put into the search index. */
export const RECIPE_INDEX_TEXT_LIMIT = 256 * 1024
/** The index text of a whole database may be at most this many times the size of its file. */
export const INDEX_TEXT_PER_FILE_BYTE = 2

// What the build would put into the index for each recipe, in bytes, measured without building
// it (a step or tip text that repeats counts each time, so never less): an ingredient's name is
// measured once, however many recipes name it, so the measure is linear in the file while the
// text it foretells need not be.
const bytesOf = (value: string) => `coalesce(length(CAST(${value} AS BLOB)), 0)`
const INDEX_TEXT_SIZES = `WITH
  steps AS (SELECT idrecipe, sum(${bytesOf('long_desc')} + 1) AS n FROM ${SCHEMA}.recipe_steps GROUP BY idrecipe),
  tips AS (SELECT idrecipe, sum(${bytesOf('tip')} + 1) AS n FROM ${SCHEMA}.recipe_tips GROUP BY idrecipe),
  names AS MATERIALIZED (SELECT idingredient, ${bytesOf('name')} + 1 AS n FROM ${SCHEMA}.ingredients),
  ings AS (SELECT r_ing.idrecipe AS idrecipe, sum(coalesce(names.n, 1)) AS n
    FROM ${SCHEMA}.recipe_ingredients AS r_ing LEFT JOIN names ON names.idingredient = r_ing.idingredient
    GROUP BY r_ing.idrecipe),
  per AS (SELECT r.idrecipe AS idrecipe,
      ${bytesOf('r.name')} + ${bytesOf('r.subtitle')} + ${bytesOf('r.description')} + 4
      + coalesce(steps.n, 1) + coalesce(tips.n, 1) + coalesce(ings.n, 0) AS n
    FROM ${SCHEMA}.recipes AS r
    LEFT JOIN steps ON steps.idrecipe = r.idrecipe
    LEFT JOIN tips ON tips.idrecipe = r.idrecipe
    LEFT JOIN ings ON ings.idrecipe = r.idrecipe)
SELECT idrecipe, max(n) AS largest, coalesce(sum(n), 0) AS total,
  (SELECT page_count FROM pragma_page_count('${SCHEMA}')) * (SELECT page_size FROM pragma_page_size('${SCHEMA}')) AS size
FROM per`

function sizeFault(row: {
  idrecipe: number | null
  largest: number | null
  total: number
  size: number
}): string | undefined {
  const largest = Number(row.largest ?? 0)
  if (largest > RECIPE_INDEX_TEXT_LIMIT) {
    return `its recipe ${row.idrecipe} would put ${largest} bytes of text into the search index, and one recipe may put at most ${RECIPE_INDEX_TEXT_LIMIT}`
  }
  const [total, size] = [Number(row.total), Number(row.size)]
  if (total > INDEX_TEXT_PER_FILE_BYTE * size) {
    return `its recipes would put ${total} bytes of text into the search index, more than ${INDEX_TEXT_PER_FILE_BYTE} times the file's ${size} bytes`
  }
  return undefined
}

async function schemaFault(db: Database, timeLimitMs: number): Promise<string | undefined> {
  const names = RECIPE_TABLES.map((n) => `'${n}'`).join(', ')
  const objects = await db.fetch<{ name: string; type: string; sql: string | null }>(
    `SELECT name, type, sql FROM ${SCHEMA}.sqlite_master WHERE name IN (${names})`,
    [],
    { timeLimitMs },
  )
  for (const name of RECIPE_TABLES) {
    const found = objects.find((o) => o.name === name)
    if (!found) return `it has no ${name} table`
    if (found.type !== 'table' || /^\s*CREATE\s+VIRTUAL\b/i.test(found.sql ?? ''))
      return `${name} is a ${found.type === 'table' ? 'virtual table' : found.type}, not a table`
  }
  const columns = columnFault(
    await db.fetch<{ tbl: string; name: string; hidden: number; known: number }>(
      COLUMNS_AGAINST_MAIN,
      [JSON.stringify(RECIPE_TABLES)],
      {
        timeLimitMs,
      },
    ),
  )
  if (columns) return columns
  const rows = await db.fetch<{ version: number }>(
    `SELECT version FROM ${SCHEMA}._sqlx_migrations WHERE success ORDER BY version`,
    [],
    { timeLimitMs },
  )
  const versions = rows.map((r) => Number(r.version)).join(',')
  if (versions !== RecipeMigrations.map((m) => m.version).join(','))
    return `its recorded schema versions are [${versions}]`
  const [sizes] = await db.fetch<{ idrecipe: number | null; largest: number | null; total: number; size: number }>(
    INDEX_TEXT_SIZES,
    [],
    {
      timeLimitMs,
    },
  )
  return sizeFault(sizes)
}

// How long one statement of a registration (the checks, the index build) may hold the main
// database's connection: well under the 30 s another request waits for it, so the meal
// plan's saves still get through.
export const INDEX_TIME_LIMIT_MS = 20000
// SQLite's own text for a statement stopped at its time limit: errors reach the page as text only.
const INTERRUPTED = /\binterrupted$/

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
  // Damaged: registered databases that could not be opened or read, with the reason; their
  // recipes are left out until a new file is registered in their place.
  readonly privateState = reactive({ secondaries: [] as SecondaryDatabase[], damaged: new Map<number, string>() })
  readonly state = readonly(this.privateState)
  private readonly byId = computed(() => {
    const map = new Map<number, SecondaryDatabase>()
    for (const row of this.state.secondaries) if (row) map.set(row.iddatabase, row as SecondaryDatabase)
    return map as ReadonlyMap<number, Readonly<SecondaryDatabase>>
  })

  constructor(
    connections: Connections = Connections,
    private readonly indexTimeLimitMs = INDEX_TIME_LIMIT_MS,
  ) {
    this.connections = connections
  }

  /** Registered databases by `iddatabase`; follows every reload of the list. */
  get secondaries(): ReadonlyMap<number, Readonly<SecondaryDatabase>> {
    return this.byId.value
  }

  /** Registered databases set apart as damaged, with the reason, by `iddatabase`. */
  get damaged(): ReadonlyMap<number, string> {
    return this.state.damaged
  }

  /** Whether a registered database's recipes are read: not damaged. */
  usable(iddatabase: number): boolean {
    return !this.state.damaged.has(iddatabase)
  }

  /** Reads the registry and opens each database, setting apart those that cannot be opened. */
  async init(): Promise<ReadonlyMap<number, Readonly<SecondaryDatabase>>> {
    const rows = (await this.connections
      .requirePrimary()
      .fetch('SELECT * FROM secondary_databases')) as unknown as SecondaryDatabase[]
    this.privateState.secondaries = rows
    // Opened now, so that a damaged file is known before any view counts it as owned.
    await Promise.all(
      rows
        .filter((row) => this.usable(row.iddatabase))
        .map((row) =>
          this.connections.connectSecondary(row).then(
            () => undefined,
            (error: unknown) => this.markDamaged(row.iddatabase, error),
          ),
        ),
    )
    return this.secondaries
  }

  /** Sets a registered database apart after a failed open or read, and lets its connection go. */
  async markDamaged(iddatabase: number, error: unknown): Promise<void> {
    if (iddatabase === 0 || !this.usable(iddatabase)) return
    const row = this.secondaries.get(iddatabase)
    const why = messageOf(error)
    this.privateState.damaged.set(iddatabase, why)
    await ewrite(
      `database ${iddatabase} (${row?.relative_path ?? '?'}) is damaged, its recipes are left out: ${why}`,
    ).catch(() => undefined)
    await this.connections.forget(iddatabase)
  }

  /** Adds a database to the registry and its recipes to the index, both or neither. */
  register(registration: DatabaseRegistration): Promise<void> {
    return oneAtATime(async () => {
      await this.dropHalfRegistration(registration.relative_path)
      const db = this.connections.requirePrimary()
      // A new file for a damaged database takes its id, so meal-plan entries kept aside come back.
      const replaced = [...this.secondaries.values()].find(
        (row) => !this.usable(row.iddatabase) && row.relative_path === registration.relative_path,
      )
      const relativePath = registration.relative_path
      const path = relativePath.startsWith('/') ? relativePath : `${await appDataDir()}/${relativePath}`
      const refuse = (why: string) => new NotARecipeDatabaseError(`${relativePath} is not a recipe database: ${why}`)
      try {
        await db.execute(`ATTACH DATABASE ? AS ${SCHEMA}`, [readOnlyUri(path)])
      } catch (error) {
        throw refuse(messageOf(error))
      }
      try {
        // A file whose tables take longer than the limit (huge, or costly generated columns) is refused.
        const outOfTime = `it could not be read within ${this.indexTimeLimitMs / 1000} s`
        const fault = await schemaFault(db, this.indexTimeLimitMs).catch((error: unknown) =>
          INTERRUPTED.test(messageOf(error)) ? outOfTime : messageOf(error),
        )
        if (fault) throw refuse(fault)
        // One text on one connection: a kill or a failure midway leaves neither the row
        // nor any index rows (a failed text's transaction is rolled back by the service).
        const values = [
          registration.name ?? null,
          registration.description ?? null,
          registration.relative_path ?? null,
          registration.bundle_authoritative_uri ?? null,
        ]
        const id = replaced ? sqlId(replaced.iddatabase) : undefined
        // With the search cache's statements the cache grows with the index, in the same transaction.
        const text = (cached: boolean) =>
          id === undefined
            ? `BEGIN IMMEDIATE;\n${cached ? BEFORE_INDEX_CHANGE : ''}\n` +
              'INSERT INTO main.secondary_databases (name, description, relative_path, bundle_authoritative_uri) VALUES (?, ?, ?, ?);\n' +
              `${indexStatement(NEW_REGISTRATION_ID)};\n${cached ? afterIndexChange() : ''}\nCOMMIT;`
            : `BEGIN IMMEDIATE;\n${cached ? BEFORE_INDEX_CHANGE : ''}\n` +
              `DELETE FROM main.recipes_index WHERE iddatabase = ${id};\n` +
              `UPDATE main.secondary_databases SET name = ?, description = ?, relative_path = ?, bundle_authoritative_uri = ? WHERE iddatabase = ${id};\n` +
              `${indexStatement(id)};\n${cached ? afterIndexChange(Number(id)) : ''}\nCOMMIT;`
        const build = (cached: boolean) =>
          db.execute(text(cached), values, { timeLimitMs: this.indexTimeLimitMs }).catch((error: unknown) => {
            throw INTERRUPTED.test(messageOf(error)) ? refuse(outOfTime) : error
          })
        const cache = searchCacheOf(db)
        if (await cache.ready()) {
          // A failure of the cache never costs a registration: without it the cache is built again later.
          await build(true).catch(async (error: unknown) => {
            if (!/\bsearch_(cache|meta|groups)\b/.test(messageOf(error))) throw error
            await ewrite(`search cache: left behind by the registration of ${relativePath}: ${messageOf(error)}`).catch(
              () => undefined,
            )
            await build(false)
          })
        } else await build(false)
      } finally {
        await this.detach()
      }
      if (replaced) {
        await this.connections.forget(replaced.iddatabase)
        this.privateState.damaged.delete(replaced.iddatabase)
      }
      // The new rows join the search cache in steps of their own.
      void searchCacheOf(db).build()
      await this.init()
    })
  }

  async unregister(row: Pick<SecondaryDatabase, 'iddatabase'>): Promise<void> {
    const db = this.connections.requirePrimary()
    const cache = searchCacheOf(db)
    if (await cache.usable()) {
      // The database's groups leave the cache with its index rows.
      const id = sqlId(row.iddatabase)
      await db
        .execute(
          `BEGIN IMMEDIATE; ${BEFORE_INDEX_CHANGE}\nDELETE FROM recipes_index WHERE iddatabase = ${id};\n${afterIndexChange(row.iddatabase)}\nCOMMIT;`,
        )
        .catch(() => db.execute('DELETE FROM recipes_index WHERE iddatabase = ?', [row.iddatabase]))
    } else await db.execute('DELETE FROM recipes_index WHERE iddatabase = ?', [row.iddatabase])
    await db.execute('DELETE FROM secondary_databases WHERE iddatabase = ?', [row.iddatabase])
    void cache.build()
  }

  private async detach(): Promise<void> {
    try {
      await this.connections.requirePrimary().execute(`DETACH DATABASE '${SCHEMA}'`)
    } catch (error) {
      const note = `failed to detach secondary: ${messageOf(error)}`
      console.error(note)
      await ewrite(note).catch(() => undefined)
    }
  }

  /**
   * An older version wrote the registry row before the index rows, so a kill between the
   * two left a row that keeps its file from ever being registered again. When that file is
   * registered again, such a row (no index rows, while its file has recipes) is taken out
   * first. Checked here, not at every start: the check is a full-text query.
   */
  private async dropHalfRegistration(relativePath: string): Promise<void> {
    const db = this.connections.requirePrimary()
    const [row] = (await db.fetch('SELECT * FROM secondary_databases WHERE relative_path = ?', [
      relativePath,
    ])) as unknown as SecondaryDatabase[]
    if (!row) return
    const indexed = await db.fetch(
      "SELECT 1 FROM recipes_index WHERE recipes_index MATCH 'iddatabase : ' || ? LIMIT 1",
      [row.iddatabase],
    )
    if (indexed.length > 0) return
    try {
      const [{ n }] = await (await this.connections.connectSecondary(row)).fetch('SELECT count(*) AS n FROM recipes')
      if (Number(n) === 0) return
    } catch {
      // An unreadable file: the registration fails on its row as before.
      return
    }
    await db.execute('DELETE FROM secondary_databases WHERE iddatabase = ?', [row.iddatabase])
    await ewrite(`removed registration ${row.iddatabase} (${row.relative_path}): it has no index rows`).catch(
      () => undefined,
    )
  }
}
export type RecipeDatabasesStore = RecipeDatabasesStoreClass
export const RecipeDatabasesStore = new RecipeDatabasesStoreClass(Connections)
