// The recipe store: full-text search over every registered database, paging, and
// adding/removing recipes in the main database. Below it: the index's pages (paging),
// the recipes read from their databases (reading), a recipe written or taken out
// (writing), and the indexes every database gains on first use (indexes).
import { reactive, readonly } from 'vue'
import type { Database } from '../../clients/database'
import { Connections, type ConnectionsClass } from '../connections'
import { RecipeDatabasesStore } from '../databases'
import { searchCacheOf } from '../searchCache'
import { ensureLinkIndexes, ensureNameIndex } from './indexes'
import { type Cursor, IndexPages } from './paging'
import { readRecipes } from './reading'
import type { NewRecipe, Recipe, SecondaryRegistry } from './records'
import { sqlInt } from './sql'
import { addRecipe, removeRecipe } from './writing'

export type { ImageRecord, NewRecipe, Recipe, RecipeIngredient, RecipeStep, SecondaryRegistry } from './records'
export { normalizeIngredientName, UNIT_SHORTHANDS_TO_LONG } from './records'

export const DEFAULT_PAGE_SIZE = 24

/** A page of recipes and where the page after it begins. */
interface Page {
  recipes: Recipe[]
  next: Cursor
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
  // The index's pages of the current search.
  private readonly pages = new IndexPages(
    (column) => this.usableCondition(column),
    () => this.damagedIds(),
  )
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

  /**
   * Starts making the main database's lookup and name indexes, so that the first search finds
   * them made. Failures become notes, as on first use; the promise never rejects.
   */
  prepareIndexes(): Promise<void> {
    const db = this.primary()
    const made = Promise.all([ensureLinkIndexes(db), ensureNameIndex(db)]).then(() => undefined)
    // The search cache is built after them, while the catalogue shows its first page.
    void made.then(() => searchCacheOf(db).build())
    return made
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
    return this.writing(() => addRecipe(this.primary(), recipe))
  }

  async remove(idrecipe: number): Promise<void> {
    return this.writing(() => removeRecipe(this.primary(), idrecipe))
  }

  private async firstPage(terms: readonly string[], n: number): Promise<Page> {
    // The hit list of the search before goes with it; a search with terms makes its own anew.
    if (terms.length === 0) await this.pages.dropHitList(this.primary())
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

  private async fetchRecipes(terms: readonly string[], n: number, cursor: Cursor | null): Promise<Page> {
    const { hits, next } = await this.pages.read(this.primary(), terms, n, cursor, this.generation)
    const groups = new Map<number, number[]>()
    for (const hit of hits) {
      // A database whose registration has just ended is indexed before the registry is read
      // again, which then searches anew: until then it is left out as a damaged one is.
      if (!this.hasDatabase(hit.iddatabase)) continue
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
      return await readRecipes(await this.connectionFor(iddatabase), iddatabase, ids)
    } catch (e) {
      if (
        iddatabase === 0 ||
        !this.recipeDatabaseStore.secondaries.has(iddatabase) ||
        !this.recipeDatabaseStore.markDamaged
      )
        throw e
      await this.recipeDatabaseStore.markDamaged(iddatabase, e)
      if (rethrow) throw e
      return []
    }
  }

  private async writing(write: () => Promise<void>): Promise<void> {
    this.writes++
    try {
      await write()
    } finally {
      this.writes++
    }
  }
}

export type RecipesStore = RecipesStoreClass
export const RecipesStore = new RecipesStoreClass(Connections, RecipeDatabasesStore)
