// The recipe store: full-text search over every registered database, paging, and
// adding/removing recipes in the main database.
import { reactive, readonly } from 'vue'
import { messageOf } from '../../clients/bridge'
import type { Database } from '../../clients/database'
import { ewrite } from '../../clients/stdout'
import { Connections, type ConnectionsClass, type SecondaryDatabase } from '../connections'
import { RecipeDatabasesStore } from '../databases'
import { sqliteStr } from '../search'
import { Amount, Fraction } from '../units'

export const DEFAULT_PAGE_SIZE = 24

/** Unit text as stored → unit name for the unit arithmetic; other texts are used unchanged. */
export const UNIT_SHORTHANDS_TO_LONG: Readonly<Record<string, string>> = Object.freeze({
  '': 'item',
  tsp: 'teaspoon',
  tbsp: 'tablespoon',
  pound: 'lb',
  pounds: 'lbs',
})

export function normalizeIngredientName(name: string): string {
  return name.toLowerCase().replace(/\s+/g, ' ').trim()
}

export interface ImageRecord {
  kind: number
  width: number
  height: number
  data: Uint8Array
  idimage?: number
}

export interface RecipeStep {
  idrecipe: number
  position: number
  short_desc: string | null
  long_desc: string | null
  image: number | null
}

export interface RecipeIngredient {
  idingredient: number
  name: string
  amount?: Amount
  unit: string | null
}

/** A recipe as read from any database. */
export interface Recipe {
  iddatabase: number
  idrecipe: number
  name: string
  subtitle: string | null
  description: string | null
  estimatedTime?: { min: number | null; max: number | null }
  calories: number | null
  thumbnail: number | null
  importedPath: string | null
  steps: RecipeStep[]
  ingredients: RecipeIngredient[]
  requiredTools: string[]
  tips: string[]
}

/** A recipe as `add` takes it (from the recipe-card parser); `add` completes it. */
export interface NewRecipe {
  idrecipe?: number
  iddatabase?: number
  name: string
  subtitle?: string | null
  description?: string | null
  estimatedTime?: { min?: number | null; max?: number | null }
  calories?: number | null
  thumbnail?: ImageRecord | null
  importedPath?: string | null
  steps: { short_desc?: string | null; long_desc?: string | null; image?: ImageRecord | null }[]
  ingredients: { name: string; amount?: Amount; unit?: string | null }[]
  requiredTools: string[]
  tips: string[]
}

type Row = Record<string, unknown>

/** What the store needs of the database registry: its rows by `iddatabase`. */
export interface SecondaryRegistry {
  readonly secondaries: ReadonlyMap<number, SecondaryDatabase>
  /** Registered databases set apart because they cannot be opened or read. */
  readonly damaged?: ReadonlyMap<number, string>
  markDamaged?(iddatabase: number, error: unknown): Promise<void>
}
type SearchHit = { idrecipe: number; iddatabase: number }

/** An index row's place in the order by name: its name, the name's SQL type, and its rowid. */
interface NameKey {
  name: unknown
  nameType: string
  rowid: number
}

/** Where the next page of a search begins: the index rows read so far and, by name, the last of them. */
interface Cursor {
  read: number
  last?: NameKey
}

/** A page of recipes and where the page after it begins. */
interface Page {
  recipes: Recipe[]
  next: Cursor
}

// Numbers written into SQL texts must be whole numbers, whatever reached us.
function sqlInt(value: unknown): string {
  const n = Number(value)
  if (!Number.isSafeInteger(n)) throw new Error(`Unexpected: ${String(value)} is not a whole number.`)
  return String(n)
}

function sqlRows(rows: string[][]): string {
  return rows.map((values) => `(${values.join(', ')})`).join(', ')
}

function quotedName(name: string): string {
  return sqliteStr(name.trim().toLowerCase())
}

function note(message: string): void {
  ewrite(message).catch(() => console.warn(message))
}

// The link tables carry no index on idrecipe; without one every page scans them whole.
// These indexes are not part of the stored schema: any database gains them on first use.
// Each as its name and what it indexes.
type IndexSpec = [name: string, on: string]
const LINK_INDEXES: IndexSpec[] = [
  ['recipe_steps_by_recipe', 'recipe_steps (idrecipe, position)'],
  ['recipe_ingredients_by_recipe', 'recipe_ingredients (idrecipe)'],
  ['recipe_tools_by_recipe', 'recipe_tools (idrecipe)'],
  ['recipe_tips_by_recipe', 'recipe_tips (idrecipe, position)'],
]

// A write-ahead log holds what an index build wrote until a checkpoint; a process that ends
// without closing the file (killed) leaves it, and every later open reads it all again (37 MB
// at a million recipes). Emptied right after a build, it costs the next start nothing.
const EMPTY_THE_LOG = 'PRAGMA wal_checkpoint(TRUNCATE);'

/**
 * Makes those of the named indexes the file lacks, then empties the log; none when it has them
 * all. Resolves when done; rejects when a statement fails.
 */
async function makeMissingIndexes(db: Database, indexes: IndexSpec[]): Promise<void> {
  const names = indexes.map(([name]) => sqliteStr(name)).join(', ')
  const found = await db.fetch(`SELECT name FROM sqlite_master WHERE type = 'index' AND name IN (${names})`)
  const have = new Set(found.map((row) => row.name))
  const missing = indexes.filter(([name]) => !have.has(name)).map(([name, on]) => `CREATE INDEX IF NOT EXISTS ${name} ON ${on};`)
  if (missing.length > 0) await db.execute([...missing, EMPTY_THE_LOG].join('\n'))
}

const linkIndexesMade = new WeakMap<Database, Promise<void>>()

// The order by name reads the full-text table's own content table (columns c0..c4 are
// idrecipe, iddatabase, name, recipe_text, ingredients; id is the rowid) through an index on
// (name, rowid), page after page from the last row read. Like the link indexes it is made on
// first use, never by a migration.
const NAME_INDEX: IndexSpec = ['recipes_index_by_name', 'recipes_index_content (c2, id)']
const nameIndexMade = new WeakMap<Database, Promise<boolean>>()

function ensureNameIndex(db: Database): Promise<boolean> {
  let made = nameIndexMade.get(db)
  if (!made) {
    made = makeMissingIndexes(db, [NAME_INDEX]).then(
      () => true,
      (e) => {
        note(`could not add the recipe name index, paging by offset: ${messageOf(e)}`)
        return false
      },
    )
    nameIndexMade.set(db, made)
  }
  return made
}

// The rows after `last` in the order (name, rowid), as a condition and its values.
function afterName(last: NameKey | undefined): [string, unknown[]] {
  if (!last) return ['', []]
  // NULL sorts first and compares as nothing.
  if (last.nameType === 'null') return ['((c2 IS NULL AND id > ?) OR c2 IS NOT NULL)', [last.rowid]]
  if (last.nameType === 'text' && typeof last.name === 'string') return ['(c2, id) > (?, ?)', [last.name, last.rowid]]
  // A name that does not come back as itself (a number, bytes, a text in the byte form) is taken from its row.
  return ['(c2, id) > ((SELECT c2 FROM recipes_index_content WHERE id = ?), ?)', [last.rowid, last.rowid]]
}

let hitListsMade = 0

function ensureLinkIndexes(db: Database): Promise<void> {
  let made = linkIndexesMade.get(db)
  if (!made) {
    made = makeMissingIndexes(db, LINK_INDEXES).then(
      () => undefined,
      (e) => note(`could not add the recipe lookup indexes: ${messageOf(e)}`),
    )
    linkIndexesMade.set(db, made)
  }
  return made
}

// (database, recipe, unit) triples already noted: a recipe is read again and again.
const notedUnits = new Set<string>()

function readIngredient(iddatabase: number, row: Row): RecipeIngredient {
  const unit = (row.unit as string | null) ?? null
  const ingredient: RecipeIngredient = {
    idingredient: row.idingredient as number,
    name: normalizeIngredientName((row.name as string | null) ?? ''),
    unit,
  }
  const numer = row.amount_numer as number | null
  const denom = row.amount_denom as number | null
  if (numer && denom) {
    const stored = unit ?? ''
    const unitName = Object.hasOwn(UNIT_SHORTHANDS_TO_LONG, stored) ? UNIT_SHORTHANDS_TO_LONG[stored] : stored
    try {
      ingredient.amount = new Amount(new Fraction(numer, denom), unitName)
    } catch (e) {
      // One odd unit word must not cost the whole page: show the line without an amount.
      const key = JSON.stringify([iddatabase, row.idrecipe, stored])
      if (!notedUnits.has(key)) {
        notedUnits.add(key)
        note(
          `ingredient '${ingredient.name}' of recipe ${String(row.idrecipe)}: ` +
            `amount ${numer}/${denom} '${stored}' left out: ${messageOf(e)}`,
        )
      }
    }
  }
  return ingredient
}

function readRecipe(iddatabase: number, row: Row): Recipe {
  const min = (row.estimated_time_min as number | null) ?? null
  const max = (row.estimated_time_max as number | null) ?? null
  return {
    iddatabase,
    idrecipe: row.idrecipe as number,
    name: row.name as string,
    subtitle: (row.subtitle as string | null) ?? null,
    description: (row.description as string | null) ?? null,
    ...(min !== null || max !== null ? { estimatedTime: { min, max } } : {}),
    calories: (row.calories as number | null) ?? null,
    thumbnail: (row.thumbnail as number | null) ?? null,
    importedPath: (row.imported_path as string | null) ?? null,
    steps: [],
    ingredients: [],
    requiredTools: [],
    tips: [],
  }
}

export class RecipesStoreClass {
  readonly privateState = reactive({ recipes: [] as Recipe[], terms: [] as string[] })
  readonly state = readonly(this.privateState)
  currentFetchNextPromise: Promise<unknown> | undefined

  // Where the current search's next page begins; null until its first page is read.
  // Recipes missing from their database make the list shorter than the rows read.
  private cursor: Cursor | null = null
  // Bumped by every reset, so that a page read for older terms is not appended.
  private generation = 0
  // A search with terms lists its hits once, in order, in this temporary table of the main
  // connection; later pages read it and the next reset drops it.
  private readonly hitList = `catalog_hits_${++hitListsMade}`
  private hitListMade = false
  // The search (generation) whose hits the list holds. The first page is read without it, so a
  // search that is never scrolled does not store every hit; its first further page makes it.
  private hitListSearch = 0
  // Bumped as each write of this store begins and ends: a page read before or during a write is
  // not taken for one after it.
  private writes = 0
  // A first page without terms read ahead of the reset that shows it.
  private readAhead: { n: number; writes: number; databases: string; page: Promise<Page> } | undefined

  constructor(
    readonly connections: ConnectionsClass,
    readonly recipeDatabaseStore: SecondaryRegistry,
  ) {}

  get recipes(): readonly Recipe[] {
    return this.state.recipes as readonly Recipe[]
  }

  async reset(terms: string[] = [], n = DEFAULT_PAGE_SIZE): Promise<readonly Recipe[]> {
    const generation = ++this.generation
    this.privateState.terms = [...terms]
    this.privateState.recipes = []
    this.cursor = null
    const read = this.firstPage(terms, n).then((page) => {
      if (generation !== this.generation) return
      this.privateState.recipes = page.recipes
      this.cursor = page.next
    })
    // Pages asked for after this reset continue from its first page.
    this.currentFetchNextPromise = read
    await read
    return this.recipes
  }

  fetchNext(n = DEFAULT_PAGE_SIZE): Promise<readonly Recipe[]> {
    const generation = this.generation
    const previous = this.currentFetchNextPromise ?? Promise.resolve()
    const link = previous
      .catch(() => undefined) // a failed page is the caller's failure; the next one reads it again
      .then(async () => {
        if (generation !== this.generation) return this.recipes
        let page: Page
        try {
          page = await this.fetchRecipes(this.privateState.terms, n, this.cursor)
        } catch (e) {
          // A page of older terms may find their hit list gone; nobody waits for it any more.
          if (generation !== this.generation) return this.recipes
          throw e
        }
        if (generation === this.generation) {
          this.privateState.recipes.push(...page.recipes)
          this.cursor = page.next
        }
        return this.recipes
      })
    this.currentFetchNextPromise = link
    return link
  }

  /**
   * Starts reading the first page of n recipes without terms, for the next reset to show when it
   * asks for just that page before any write of this store or change of the registered databases.
   * A failed read is made again by that reset. The promise tells when the read has ended; it
   * never rejects.
   */
  readFirstPageAhead(n = DEFAULT_PAGE_SIZE): Promise<void> {
    const page = this.fetchRecipes([], n, null)
    this.readAhead = { n, writes: this.writes, databases: this.databasesKey(), page }
    return page.then(
      () => undefined,
      () => undefined,
    )
  }

  private async firstPage(terms: readonly string[], n: number): Promise<Page> {
    // The hit list of the search before goes with it; a search with terms makes its own anew.
    if (terms.length === 0) await this.dropHitList(this.primary())
    return this.takeReadAhead(terms, n) ?? this.fetchRecipes(terms, n, null)
  }

  private takeReadAhead(terms: readonly string[], n: number): Promise<Page> | undefined {
    const ahead = this.readAhead
    this.readAhead = undefined
    if (!ahead || terms.length > 0 || ahead.n !== n) return undefined
    if (ahead.writes !== this.writes || ahead.databases !== this.databasesKey()) return undefined
    return ahead.page.catch(() => this.fetchRecipes([], n, null))
  }

  private databasesKey(): string {
    return `${[...this.recipeDatabaseStore.secondaries.keys()].join(',')}/${this.damagedIds().join(',')}`
  }

  private damagedIds(): number[] {
    return [...(this.recipeDatabaseStore.damaged?.keys() ?? [])].map(Number)
  }

  // The SQL condition that leaves damaged databases' index rows out.
  private usableCondition(column: string): string {
    const ids = this.damagedIds()
    return ids.length === 0 ? '' : `${column} NOT IN (${ids.map(sqlInt).join(', ')})`
  }

  /**
   * Starts making the main database's lookup and name indexes, so that the first search finds
   * them made. Failures become notes, as on first use; the promise never rejects.
   */
  prepareIndexes(): Promise<void> {
    const db = this.primary()
    return Promise.all([ensureLinkIndexes(db), ensureNameIndex(db)]).then(() => undefined)
  }

  hasDatabase(iddatabase: number): boolean {
    return iddatabase === 0 || this.recipeDatabaseStore.secondaries.has(iddatabase)
  }

  async getRecipe(iddatabase: number, idrecipe: number): Promise<Recipe | undefined> {
    const listed = this.recipes.find((r) => r.iddatabase === iddatabase && r.idrecipe === idrecipe)
    if (listed) return listed
    const [recipe] = await this.readInDatabase(iddatabase, [idrecipe], true)
    return recipe
  }

  async findRecipeByImportPathHint(path: string): Promise<number | undefined> {
    const rows = await this.primary().fetch('SELECT idrecipe FROM recipes WHERE imported_path = ? LIMIT 1', [path])
    return rows[0]?.idrecipe as number | undefined
  }

  async findRecipeByName(name: string): Promise<number | undefined> {
    const rows = await this.primary().fetch('SELECT idrecipe FROM recipes WHERE name = ? LIMIT 1', [name])
    return rows[0]?.idrecipe as number | undefined
  }

  /** Writes a new recipe into the main database in one transaction: the whole recipe or nothing. */
  async add(recipe: NewRecipe): Promise<void> {
    if (recipe.idrecipe != null) throw new Error('Unexpected: trying to add new recipe w/ an ID already defined.')
    recipe.iddatabase = 0
    return this.writing(() => this.addRecipe(recipe))
  }

  async remove(idrecipe: number): Promise<void> {
    return this.writing(() => this.removeRecipe(idrecipe))
  }

  private async writing(write: () => Promise<void>): Promise<void> {
    this.writes++
    try {
      await write()
    } finally {
      this.writes++
    }
  }

  // The connection is the database's only one, so the statements between BEGIN and COMMIT are this
  // recipe's: a failure rolls them back, and a process killed midway leaves an open transaction that
  // SQLite drops on the next open. Otherwise a later import would skip the half-written recipe.
  private async addRecipe(recipe: NewRecipe): Promise<void> {
    const db = this.primary()
    const images: ImageRecord[] = []
    await db.execute('BEGIN IMMEDIATE')
    try {
      await this.insertRecipeImages(db, recipe, images)
      await this.insertTools(db, recipe)
      await this.insertIngredients(db, recipe)
      await this.insertRecipe(db, recipe)
      const links = await Promise.allSettled([
        this.insertRecipeIngredients(db, recipe),
        this.insertRecipeTips(db, recipe),
        this.insertRecipeTools(db, recipe),
        this.insertRecipeSteps(db, recipe),
      ])
      const failed = links.find((r) => r.status === 'rejected')
      if (failed) throw failed.reason
      await this.insertIntoRecipeIndex(db, recipe)
      await db.execute('COMMIT')
    } catch (e) {
      await db.execute('ROLLBACK').catch((why: unknown) => note(`could not roll back the recipe '${recipe.name}': ${messageOf(why)}`))
      delete recipe.idrecipe
      for (const image of images) delete image.idimage
      throw e
    }
  }

  private async removeRecipe(idrecipe: number): Promise<void> {
    const db = this.primary()
    await db.execute('DELETE FROM recipes_index WHERE idrecipe = ? AND iddatabase = ?', [idrecipe, 0])
    const recipeRows = await db.fetch('SELECT thumbnail FROM recipes WHERE idrecipe = ?', [idrecipe])
    if (recipeRows.length === 0) return
    const stepRows = await db.fetch('SELECT idimage FROM recipe_steps WHERE idrecipe = ?', [idrecipe])
    const imageIds = [recipeRows[0].thumbnail, ...stepRows.map((r) => r.idimage)].filter((id) => id != null)
    await this.deleteRecipeRows(db, idrecipe, imageIds)
  }

  // --- reading

  private primary(): Database {
    return this.connections.requirePrimary()
  }

  private async connectionFor(iddatabase: number): Promise<Database> {
    if (iddatabase === 0) {
      const db = this.primary()
      await ensureLinkIndexes(db)
      return db
    }
    const row = this.recipeDatabaseStore.secondaries.get(iddatabase)
    const damaged = this.recipeDatabaseStore.damaged?.get(iddatabase)
    if (damaged !== undefined) throw new Error(`The ${row?.name ?? iddatabase} recipe database is damaged: ${damaged}`)
    const db = await this.connections.connectSecondary(row)
    await ensureLinkIndexes(db)
    return db
  }

  // A registered database that fails is set apart; the main database's failure stays the caller's.
  // `rethrow`: the caller must tell a damaged database from a missing recipe.
  private async readInDatabase(iddatabase: number, ids: number[], rethrow = false): Promise<Recipe[]> {
    try {
      return await this.fetchRecipesInDatabase(iddatabase, ids)
    } catch (e) {
      if (iddatabase === 0 || !this.recipeDatabaseStore.secondaries.has(iddatabase) || !this.recipeDatabaseStore.markDamaged) throw e
      await this.recipeDatabaseStore.markDamaged(iddatabase, e)
      if (rethrow) throw e
      return []
    }
  }

  /** One page of index rows: by rank with terms, by name without; ties in rowid order. */
  private async searchAllRecipes(
    terms: readonly string[],
    n: number,
    cursor: Cursor | null,
  ): Promise<{ hits: SearchHit[]; next: Cursor }> {
    const search = this.generation
    const db = this.primary()
    await ensureLinkIndexes(db)
    const from = cursor ?? { read: 0 }
    let rows: Row[]
    try {
      rows = terms.length > 0 ? await this.readHits(db, terms, n, cursor, search) : await this.readByName(db, n, cursor)
    } catch (e) {
      // With terms, whatever FTS5 makes of them is the user's text, not a fault of the store.
      if (terms.length === 0) throw e
      note(`search: cannot search for ${JSON.stringify(terms.join(' '))}: ${messageOf(e)}`)
      return { hits: [], next: from }
    }
    const last = rows[rows.length - 1]
    return {
      hits: rows.map((r) => ({ idrecipe: Number(r.idrecipe), iddatabase: Number(r.iddatabase) })),
      next: {
        read: from.read + rows.length,
        last: last && 'nametype' in last ? { name: last.name, nameType: String(last.nametype), rowid: Number(last.indexrow) } : from.last,
      },
    }
  }

  private async readByName(db: Database, n: number, cursor: Cursor | null): Promise<Row[]> {
    if (!(await ensureNameIndex(db))) {
      const offset = cursor?.read ?? 0
      const usable = this.usableCondition('iddatabase')
      return db.fetch(
        `SELECT idrecipe, iddatabase FROM recipes_index ${usable ? `WHERE ${usable} ` : ''}ORDER BY name ASC, rowid LIMIT ${sqlInt(n)} OFFSET ${sqlInt(offset)}`,
      )
    }
    const [after, values] = afterName(cursor?.last)
    const usable = this.usableCondition('c1')
    const conditions = [after, usable].filter((c) => c !== '')
    const where = conditions.length > 0 ? `WHERE ${conditions.join(' AND ')}` : ''
    return db.fetch(
      'SELECT id AS indexrow, c0 AS idrecipe, c1 AS iddatabase, c2 AS name, typeof(c2) AS nametype ' +
        `FROM recipes_index_content ${where} ORDER BY c2, id LIMIT ${sqlInt(n)}`,
      values,
    )
  }

  private async readHits(
    db: Database,
    terms: readonly string[],
    n: number,
    cursor: Cursor | null,
    search: number,
  ): Promise<Row[]> {
    const usable = this.usableCondition('iddatabase')
    const match = `recipes_index MATCH ${sqliteStr(terms.join(' AND '))}${usable ? ` AND ${usable}` : ''}`
    if (cursor === null)
      return db.fetch(`SELECT idrecipe, iddatabase FROM recipes_index WHERE ${match} ORDER BY rank, rowid LIMIT ${sqlInt(n)}`)
    const table = `temp.${this.hitList}`
    if (this.hitListSearch !== search) {
      // Taken before the build is sent: a reset meanwhile asks for a list of its own.
      this.hitListSearch = search
      this.hitListMade = true
      await db.execute(
        `DROP TABLE IF EXISTS ${table}; CREATE TABLE ${table} (position INTEGER PRIMARY KEY, hit INTEGER NOT NULL); ` +
          `INSERT INTO ${table} (hit) SELECT rowid FROM recipes_index WHERE ${match} ORDER BY rank, rowid`,
      )
    }
    return db.fetch(
      `SELECT r.idrecipe, r.iddatabase FROM ${table} AS h JOIN recipes_index AS r ON r.rowid = h.hit ` +
        `WHERE h.position > ${sqlInt(cursor.read)} ORDER BY h.position LIMIT ${sqlInt(n)}`,
    )
  }

  private async dropHitList(db: Database): Promise<void> {
    if (!this.hitListMade) return
    this.hitListMade = false
    this.hitListSearch = 0
    await db.execute(`DROP TABLE IF EXISTS temp.${this.hitList}`)
  }

  private async fetchRecipes(terms: readonly string[], n: number, cursor: Cursor | null): Promise<Page> {
    const { hits, next } = await this.searchAllRecipes(terms, n, cursor)
    const groups = new Map<number, number[]>()
    for (const hit of hits) {
      const ids = groups.get(hit.iddatabase)
      if (ids) ids.push(hit.idrecipe)
      else groups.set(hit.iddatabase, [hit.idrecipe])
    }
    const found = await Promise.all([...groups].map(([iddatabase, ids]) => this.readInDatabase(iddatabase, ids)))
    const byKey = new Map<string, Recipe>()
    for (const recipe of found.flat()) byKey.set(`${recipe.iddatabase}.${recipe.idrecipe}`, recipe)
    const recipes: Recipe[] = []
    for (const hit of hits) {
      const recipe = byKey.get(`${hit.iddatabase}.${hit.idrecipe}`)
      if (recipe) recipes.push(recipe)
    }
    return { recipes, next }
  }

  private async fetchRecipesInDatabase(iddatabase: number, ids: number[]): Promise<Recipe[]> {
    const db = await this.connectionFor(iddatabase)
    const found = [...new Set(ids)].sort((a, b) => a - b).map(sqlInt).join(',')
    // One connection serves these in order; sending them together saves round trips. The
    // lists of a key that has no recipe row find no recipe below and are left.
    const [rows, steps, ingredients, tools, tips] = await Promise.all([
      db.fetch(`SELECT * FROM recipes WHERE idrecipe IN (${ids.map(sqlInt).join(', ')})`),
      db.fetch(`SELECT * FROM recipe_steps WHERE idrecipe IN (${found}) ORDER BY idrecipe, position`),
      db.fetch(
        'SELECT recipe_ingredients.*, ingredients.name AS name FROM recipe_ingredients ' +
          'LEFT JOIN ingredients ON ingredients.idingredient = recipe_ingredients.idingredient ' +
          `WHERE idrecipe IN (${found})`,
      ),
      db.fetch(
        'SELECT recipe_tools.idrecipe, recipe_tools.idtool, tools.name FROM recipe_tools ' +
          `LEFT JOIN tools ON tools.idtool = recipe_tools.idtool WHERE idrecipe IN (${found})`,
      ),
      db.fetch(
        'SELECT recipe_tips.idrecipe, recipe_tips.tip FROM recipe_tips ' +
          `WHERE idrecipe IN (${found}) ORDER BY idrecipe, position`,
      ),
    ])
    const recipes = rows.map((row) => readRecipe(iddatabase, row))
    const byId = new Map(recipes.map((r) => [r.idrecipe, r]))
    for (const row of steps)
      byId.get(row.idrecipe as number)?.steps.push({
        idrecipe: row.idrecipe as number,
        position: row.position as number,
        short_desc: (row.short_desc as string | null) ?? null,
        long_desc: (row.long_desc as string | null) ?? null,
        image: (row.idimage as number | null) ?? null,
      })
    for (const row of ingredients) byId.get(row.idrecipe as number)?.ingredients.push(readIngredient(iddatabase, row))
    for (const row of tools) byId.get(row.idrecipe as number)?.requiredTools.push(row.name as string)
    for (const row of tips) byId.get(row.idrecipe as number)?.tips.push(row.tip as string)
    return recipes
  }

  // --- adding

  private async insertImage(db: Database, image: ImageRecord, written: ImageRecord[]): Promise<void> {
    const { lastInsertId } = await db.execute('INSERT INTO images (kind, width, height, data) VALUES (?, ?, ?, ?)', [
      image.kind,
      image.width,
      image.height,
      image.data,
    ])
    image.idimage = lastInsertId
    written.push(image)
  }

  private async insertRecipeImages(db: Database, recipe: NewRecipe, written: ImageRecord[]): Promise<void> {
    const stored = await Promise.allSettled(
      recipe.steps.flatMap((step) => (step.image ? [this.insertImage(db, step.image, written)] : [])),
    )
    const failed = stored.find((r) => r.status === 'rejected')
    if (failed) throw failed.reason
    if (recipe.thumbnail) await this.insertImage(db, recipe.thumbnail, written)
  }

  private async insertNames(db: Database, table: 'tools' | 'ingredients', names: string[]): Promise<void> {
    if (names.length === 0) return
    await db.execute(`INSERT OR IGNORE INTO ${table} (name) VALUES ${sqlRows(names.map((n) => [quotedName(n)]))}`)
  }

  private insertTools(db: Database, recipe: NewRecipe): Promise<void> {
    return this.insertNames(db, 'tools', recipe.requiredTools)
  }

  private insertIngredients(db: Database, recipe: NewRecipe): Promise<void> {
    return this.insertNames(
      db,
      'ingredients',
      recipe.ingredients.map((i) => i.name),
    )
  }

  private async insertRecipe(db: Database, recipe: NewRecipe): Promise<void> {
    const { lastInsertId } = await db.execute(
      'INSERT INTO recipes (name, subtitle, description, estimated_time_max, estimated_time_min, calories, thumbnail, imported_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
      [
        recipe.name,
        recipe.subtitle ?? null,
        recipe.description ?? null,
        recipe.estimatedTime?.max || null,
        recipe.estimatedTime?.min || null,
        recipe.calories ?? null,
        recipe.thumbnail?.idimage || null,
        recipe.importedPath || null,
      ],
    )
    recipe.idrecipe = lastInsertId
  }

  /** Name (lower case, trimmed) → id, for the names just written. */
  private async lookUpIds(db: Database, table: 'tools' | 'ingredients', names: string[]): Promise<Map<string, number>> {
    const idColumn = table === 'tools' ? 'idtool' : 'idingredient'
    const rows = await db.fetch(`SELECT * FROM ${table} WHERE name IN (${names.map(quotedName).join(', ')})`)
    const ids = new Map(rows.map((r) => [r.name as string, r[idColumn] as number]))
    return new Map(
      names.map((name) => {
        const id = ids.get(name.trim().toLowerCase())
        if (id === undefined) throw new Error(`Unexpected: no ${table} row for '${name}'.`)
        return [name.trim().toLowerCase(), id]
      }),
    )
  }

  private async insertRecipeIngredients(db: Database, recipe: NewRecipe): Promise<void> {
    if (recipe.ingredients.length === 0) return
    const ids = await this.lookUpIds(
      db,
      'ingredients',
      recipe.ingredients.map((i) => i.name),
    )
    const idrecipe = sqlInt(recipe.idrecipe)
    const rows = recipe.ingredients.map((ingredient) => {
      const fraction = ingredient.amount?.toFraction()
      return [
        idrecipe,
        sqlInt(ids.get(ingredient.name.trim().toLowerCase())),
        fraction && fraction.n !== 0 ? sqlInt(fraction.n) : 'NULL',
        fraction ? sqlInt(fraction.d) : 'NULL',
        sqliteStr(ingredient.unit ?? ''),
      ]
    })
    await db.execute(
      `INSERT INTO recipe_ingredients (idrecipe, idingredient, amount_numer, amount_denom, unit) VALUES ${sqlRows(rows)}`,
    )
  }

  private async insertRecipeTips(db: Database, recipe: NewRecipe): Promise<void> {
    if (recipe.tips.length === 0) return
    const idrecipe = sqlInt(recipe.idrecipe)
    const rows = recipe.tips.map((tip, i) => [idrecipe, sqliteStr(tip), String(i)])
    await db.execute(`INSERT INTO recipe_tips (idrecipe, tip, position) VALUES ${sqlRows(rows)}`)
  }

  private async insertRecipeTools(db: Database, recipe: NewRecipe): Promise<void> {
    if (recipe.requiredTools.length === 0) return
    const ids = await this.lookUpIds(db, 'tools', recipe.requiredTools)
    const idrecipe = sqlInt(recipe.idrecipe)
    const rows = recipe.requiredTools.map((tool) => [idrecipe, sqlInt(ids.get(tool.trim().toLowerCase()))])
    await db.execute(`INSERT INTO recipe_tools (idrecipe, idtool) VALUES ${sqlRows(rows)}`)
  }

  private async insertRecipeSteps(db: Database, recipe: NewRecipe): Promise<void> {
    if (recipe.steps.length === 0) return
    const idrecipe = sqlInt(recipe.idrecipe)
    const rows = recipe.steps.map((step, i) => [
      idrecipe,
      sqliteStr(step.short_desc),
      sqliteStr(step.long_desc),
      step.image?.idimage ? sqlInt(step.image.idimage) : 'NULL',
      String(i),
    ])
    await db.execute(
      `INSERT INTO recipe_steps (idrecipe, short_desc, long_desc, idimage, position) VALUES ${sqlRows(rows)}`,
    )
  }

  private async insertIntoRecipeIndex(db: Database, recipe: NewRecipe): Promise<void> {
    const indexText = [
      recipe.subtitle,
      recipe.description,
      ...recipe.tips,
      ...recipe.steps.map((s) => s.long_desc),
    ]
      .map((part) => part ?? '')
      .join(' ')
    const ingredientText = recipe.ingredients.map((i) => i.name).join(' ')
    await db.execute('INSERT INTO recipes_index VALUES (?, ?, ?, ?, ?)', [
      recipe.idrecipe,
      0,
      recipe.name,
      indexText,
      ingredientText,
    ])
  }

  private async deleteRecipeRows(db: Database, idrecipe: number | undefined, imageIds: unknown[]): Promise<void> {
    if (idrecipe !== undefined) {
      const deletes = await Promise.allSettled(
        ['recipe_ingredients', 'recipe_tools', 'recipe_tips', 'recipe_steps'].map((table) =>
          db.execute(`DELETE FROM ${table} WHERE idrecipe = ?`, [idrecipe]),
        ),
      )
      const failed = deletes.find((r) => r.status === 'rejected')
      if (failed) throw failed.reason
      await db.execute('DELETE FROM recipes WHERE idrecipe = ?', [idrecipe])
    }
    if (imageIds.length > 0 || idrecipe !== undefined)
      await db.execute(`DELETE FROM images WHERE idimage IN (${imageIds.map(sqlInt).join(',')})`)
  }
}

export type RecipesStore = RecipesStoreClass
export const RecipesStore = new RecipesStoreClass(Connections, RecipeDatabasesStore)
