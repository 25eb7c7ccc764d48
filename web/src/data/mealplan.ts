// The meal plan: chosen recipes with quantities, stored as one object after every change.
import { computed, reactive, readonly, watch } from 'vue'
import { messageOf } from '../clients/bridge'
import { ewrite } from '../clients/stdout'
import { RecipeDatabasesStore } from './databases'
import { RecipesStore, type Recipe } from './recipes'
import { SimpleObjectsStoreInstance } from './simpleObjects'
import { Fraction, toPlainFraction, type PlainFraction } from './units'

export const MEALPLAN_OBJECT_ID = 'mealplan'

export interface Substitution {
  id: number
  ingredient: unknown
  subIngredient: unknown
  subUnit: unknown
  subAmount: Fraction
}

export interface ChosenRecipe {
  id: number
  recipe: Recipe
  substitutions: Substitution[]
  quantity: number
}

/** One entry as stored: its Recipe key, substitutions and quantity, in this member order. */
export interface PersistedChosenRecipe {
  iddatabase: number
  idrecipe: number
  substitutions: { ingredient: unknown; subIngredient: unknown; subUnit: unknown; subAmount: PlainFraction }[]
  quantity: number
}

export interface PersistedMealplan {
  idobject: string
  chosenRecipes: PersistedChosenRecipe[]
}

interface RecipeSource {
  getRecipe(iddatabase: number, idrecipe: number): Promise<Recipe | undefined>
  /** Whether the key's database is the main one or still registered. */
  hasDatabase?(iddatabase: number): boolean
}

interface ObjectStore {
  get(id: string): Promise<Record<string, unknown> | null>
  put(object: { idobject: string }): Promise<void>
}

export function toPersistedMealplan(chosen: readonly ChosenRecipe[]): PersistedChosenRecipe[] {
  return chosen.map((entry) => ({
    iddatabase: entry.recipe.iddatabase,
    idrecipe: entry.recipe.idrecipe,
    substitutions: entry.substitutions.map((s) => ({
      ingredient: s.ingredient,
      subIngredient: s.subIngredient,
      subUnit: s.subUnit,
      subAmount: toPlainFraction(new Fraction(s.subAmount)),
    })),
    quantity: entry.quantity,
  }))
}

function note(message: string): void {
  ewrite(message).catch(() => console.warn(message))
}

/** What reading the stored plan gave: the entries, and what it left out and why. */
export interface ReadMealplan {
  chosen: ChosenRecipe[]
  /** Entries whose database is registered but could not be read now, with their stored place. */
  keptAside: { index: number; stored: PersistedChosenRecipe }[]
  /** Entries left out for good: their database is gone, or its file no longer has the recipe. */
  dropped: number
}

function isWholeNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isSafeInteger(v)
}

// A stored quantity: a whole number of 1 or more, also when it was stored as its decimal text.
function readQuantity(value: unknown): number | undefined {
  const n = typeof value === 'string' && /^[0-9]+$/.test(value.trim()) ? Number(value.trim()) : value
  return isWholeNumber(n) && n >= 1 ? n : undefined
}

function readSubstitution(s: unknown): Omit<Substitution, 'id'> | string {
  if (typeof s !== 'object' || s === null) return 'not an object'
  const { ingredient, subIngredient, subUnit, subAmount } = s as Record<string, unknown>
  if (typeof subAmount !== 'object' || subAmount === null) return 'no subAmount'
  const { n, d } = subAmount as Record<string, unknown>
  if (!isWholeNumber(n) || !isWholeNumber(d) || d === 0) return `subAmount ${JSON.stringify(subAmount)} is no fraction`
  return { ingredient, subIngredient, subUnit, subAmount: new Fraction(n, d) }
}

/**
 * Reads the stored entries back with their recipes. An entry is left out for good only
 * when its database is no longer registered or its file no longer has the recipe; one
 * whose registered database cannot be read now is kept aside, so that it comes back once
 * the file does. A stored value that cannot be read costs only itself: a bad substitution
 * is skipped, an entry without a usable quantity is left out; each with a note.
 */
export async function readPersistedMealplan(
  persisted: readonly PersistedChosenRecipe[],
  recipeStore: RecipeSource,
): Promise<ReadMealplan> {
  const read = await Promise.allSettled(persisted.map((p) => recipeStore.getRecipe(p?.iddatabase, p?.idrecipe)))
  const out: ReadMealplan = { chosen: [], keptAside: [], dropped: 0 }
  let substitutionId = 0
  read.forEach((result, i) => {
    const stored = persisted[i]
    const key = `${stored?.iddatabase}.${stored?.idrecipe}`
    if (result.status === 'rejected') {
      const why = String((result.reason as Error)?.message ?? result.reason)
      const registered = recipeStore.hasDatabase?.(stored?.iddatabase) ?? false
      if (registered) {
        out.keptAside.push({ index: i, stored })
        note(`meal plan: kept the entry for recipe ${key} aside: ${why}`)
      } else {
        out.dropped++
        note(`meal plan: dropped the entry for recipe ${key}: ${why}`)
      }
      return
    }
    if (!result.value) {
      out.dropped++
      note(`meal plan: dropped the entry for recipe ${key}: not found`)
      return
    }
    const quantity = readQuantity(stored.quantity)
    if (quantity === undefined) {
      note(
        `meal plan: dropped the entry for recipe ${key}: quantity ${JSON.stringify(stored.quantity)} is no whole number of 1 or more`,
      )
      return
    }
    const substitutions: Substitution[] = []
    const storedSubstitutions: unknown = stored.substitutions ?? []
    if (!Array.isArray(storedSubstitutions)) {
      note(`meal plan: substitutions of recipe ${key} left out: not a list`)
    } else {
      storedSubstitutions.forEach((s, k) => {
        const substitution = readSubstitution(s)
        if (typeof substitution === 'string')
          note(`meal plan: substitution ${k} of recipe ${key} left out: ${substitution}`)
        else substitutions.push({ id: ++substitutionId, ...substitution })
      })
    }
    out.chosen.push({ id: out.chosen.length, recipe: result.value, substitutions, quantity })
  })
  return out
}

export async function fromPersistedMealplan(
  persisted: readonly PersistedChosenRecipe[],
  recipeStore: RecipeSource,
): Promise<ChosenRecipe[]> {
  return (await readPersistedMealplan(persisted, recipeStore)).chosen
}

export class MealplanStoreClass {
  readonly privateState: { chosenRecipes: ChosenRecipe[] }
  readonly state: { readonly chosenRecipes: readonly ChosenRecipe[] }
  chosenRecipeCounter = 0
  private readonly byId = computed(() => new Map(this.privateState.chosenRecipes.map((c) => [c.id, c])))

  // Saves run one at a time; the changes made while one runs are written together
  // by the next, so the stored plan always ends as the latest.
  private writing: Promise<void> | undefined
  /** The failure of the latest save, until a save succeeds; views show it. */
  readonly saveStatus = reactive({ error: null as string | null })
  // Stored entries that could not be read at load; written back with every save.
  private keptAside: ReadMealplan['keptAside'] = []
  private takingBack: Promise<unknown> = Promise.resolve()
  private queued: { promise: Promise<void>; resolve: () => void; reject: (e: unknown) => void } | undefined

  constructor(
    initial: ChosenRecipe[] = [],
    readonly simpleObjects: ObjectStore = SimpleObjectsStoreInstance,
    readonly recipeStore: RecipeSource = RecipesStore,
    state?: { chosenRecipes: ChosenRecipe[] },
  ) {
    this.privateState = state ?? (reactive({ chosenRecipes: initial }) as { chosenRecipes: ChosenRecipe[] })
    this.state = readonly(this.privateState) as MealplanStoreClass['state']
    this.resetChosenRecipeCounter()
  }

  get chosenRecipes(): readonly ChosenRecipe[] {
    return this.state.chosenRecipes
  }

  get chosenRecipesById(): ReadonlyMap<number, ChosenRecipe> {
    return this.byId.value
  }

  /** The stored plan's entries, as `load` takes them; an unreadable plan is an empty one. */
  async readStored(): Promise<PersistedChosenRecipe[]> {
    try {
      const object = await this.simpleObjects.get(MEALPLAN_OBJECT_ID)
      if (Array.isArray(object?.chosenRecipes)) return object.chosenRecipes as PersistedChosenRecipe[]
    } catch {
      // The next save overwrites it.
    }
    return []
  }

  /** Loads the stored plan; `stored`, when given, is its row read already (`readStored`). */
  async load(stored: Promise<PersistedChosenRecipe[]> = this.readStored()): Promise<void> {
    const read = await readPersistedMealplan(await stored, this.recipeStore)
    this.privateState.chosenRecipes = read.chosen
    this.keptAside = read.keptAside
    this.resetChosenRecipeCounter()
    // Only entries gone for good are written away; a value that could not be read is no reason to rewrite the plan.
    if (read.dropped > 0) this.startSave()
  }

  /**
   * Brings the entries kept aside back into the plan, each in its stored place, once their
   * database reads again (a new file registered for a damaged one); the others stay aside.
   */
  takeBackKeptAside(): Promise<void> {
    const run = this.takingBack.then(() => this.takeBack())
    this.takingBack = run.catch(() => undefined)
    return run
  }

  private async takeBack(): Promise<void> {
    const aside = this.keptAside
    if (aside.length === 0) return
    const reads = await Promise.all(aside.map((a) => readPersistedMealplan([a.stored], this.recipeStore)))
    const back = new Map(aside.map((a, i) => [a, reads[i]]))
    if (reads.every((r) => r.keptAside.length > 0)) return
    // The plan as stored, with the user's changes meanwhile: entries and kept-aside places in order.
    type Slot = { entry: ChosenRecipe } | { aside: ReadMealplan['keptAside'][number] }
    const slots: Slot[] = this.privateState.chosenRecipes.map((entry) => ({ entry }))
    for (const a of this.keptAside) slots.splice(Math.min(a.index, slots.length), 0, { aside: a })
    let substitutionId = Math.max(
      0,
      ...slots.flatMap((s) => ('entry' in s ? s.entry.substitutions.map((x) => x.id) : [])),
    )
    let dropped = 0
    const kept = slots.flatMap((slot): Slot[] => {
      if ('entry' in slot) return [slot]
      const read = back.get(slot.aside)
      if (!read || read.keptAside.length > 0) return [slot]
      const [entry] = read.chosen
      if (!entry) {
        dropped++
        return []
      }
      const substitutions = entry.substitutions.map((x) => ({ ...x, id: ++substitutionId }))
      return [{ entry: { ...entry, id: ++this.chosenRecipeCounter, substitutions } }]
    })
    this.privateState.chosenRecipes = kept.flatMap((slot) => ('entry' in slot ? [slot.entry] : []))
    this.keptAside = kept.flatMap((slot, index) => ('aside' in slot ? [{ index, stored: slot.aside.stored }] : []))
    if (dropped > 0) this.startSave()
  }

  /** The stored form of the plan: its entries, with the ones kept aside back in their places. */
  persisted(): PersistedMealplan {
    const chosenRecipes = toPersistedMealplan(this.privateState.chosenRecipes)
    for (const { index, stored } of this.keptAside)
      chosenRecipes.splice(Math.min(index, chosenRecipes.length), 0, stored)
    return { idobject: MEALPLAN_OBJECT_ID, chosenRecipes }
  }

  // A save the user's change starts without waiting: its failure is in saveStatus and on standard error.
  private startSave(): void {
    this.save().catch(() => undefined)
  }

  save(): Promise<void> {
    if (this.queued) return this.queued.promise
    if (!this.writing) return this.write()
    let resolve!: () => void
    let reject!: (e: unknown) => void
    const promise = new Promise<void>((res, rej) => {
      resolve = res
      reject = rej
    })
    this.queued = { promise, resolve, reject }
    return promise
  }

  private write(): Promise<void> {
    // Built inside the promise: a plan that cannot be stored rejects this save, it does not throw.
    const done = Promise.resolve()
      .then(() => this.simpleObjects.put(this.persisted()))
      .then(
        () => {
          this.saveStatus.error = null
        },
        (e: unknown) => {
          this.saveStatus.error = messageOf(e)
          note(`meal plan: could not save: ${this.saveStatus.error}`)
          throw e
        },
      )
      .finally(() => {
        this.writing = undefined
        const next = this.queued
        if (next) {
          this.queued = undefined
          this.write().then(next.resolve, next.reject)
        }
      })
    this.writing = done
    return done
  }

  makeChosenRecipe(recipe: Recipe): ChosenRecipe {
    return { id: ++this.chosenRecipeCounter, recipe, substitutions: [], quantity: 1 }
  }

  chooseRecipe(recipe: Recipe): Readonly<ChosenRecipe> {
    this.privateState.chosenRecipes.push(this.makeChosenRecipe(recipe))
    this.startSave()
    return this.state.chosenRecipes[this.state.chosenRecipes.length - 1]
  }

  async chooseRecipeById(iddatabase: number, idrecipe: number): Promise<Readonly<ChosenRecipe>> {
    const recipe = await this.recipeStore.getRecipe(iddatabase, idrecipe)
    if (!recipe) throw new Error(`No recipe ${iddatabase}.${idrecipe} to choose.`)
    return this.chooseRecipe(recipe)
  }

  removeRecipe(recipe: Pick<Recipe, 'iddatabase' | 'idrecipe'>): void {
    const list = this.privateState.chosenRecipes
    for (let i = list.length - 1; i >= 0; i--) {
      if (list[i].recipe.idrecipe === recipe.idrecipe && list[i].recipe.iddatabase === recipe.iddatabase) {
        list.splice(i, 1)
        break
      }
    }
    this.startSave()
  }

  removeChosenRecipe(id: number): void {
    const list = this.privateState.chosenRecipes
    const i = list.findIndex((c) => c.id === id)
    if (i >= 0) list.splice(i, 1)
    this.startSave()
  }

  incrementQuantity(id: number): void {
    const entry = this.privateState.chosenRecipes.find((c) => c.id === id)
    if (!entry) return
    entry.quantity += 1
    this.startSave()
  }

  decrementQuantity(id: number): void {
    const entry = this.privateState.chosenRecipes.find((c) => c.id === id)
    if (!entry) return
    if (entry.quantity <= 1) return this.removeChosenRecipe(id)
    entry.quantity -= 1
    this.startSave()
  }

  resetChosenRecipeCounter(): void {
    this.chosenRecipeCounter = this.privateState.chosenRecipes.reduce((max, c) => Math.max(max, c.id), 0)
  }
}
export type MealplanStore = MealplanStoreClass
export const MealplanStore = new MealplanStoreClass()
// The registry is read again after every registration, also of a new file for a damaged database.
watch(
  () => RecipeDatabasesStore.secondaries,
  () => void MealplanStore.takeBackKeptAside(),
)
