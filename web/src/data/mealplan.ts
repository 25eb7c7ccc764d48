// The meal plan: chosen recipes with quantities, stored as one object after every change.
import { computed, reactive, readonly } from 'vue'
import { ewrite } from '../clients/stdout'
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

/**
 * The stored entries with their recipes read back. An entry whose recipe can no longer
 * be read (its database unregistered, the recipe deleted) is left out with a note, so
 * that one stale entry does not stop every start-up.
 */
export async function fromPersistedMealplan(
  persisted: readonly PersistedChosenRecipe[],
  recipeStore: RecipeSource,
): Promise<ChosenRecipe[]> {
  const read = await Promise.allSettled(persisted.map((p) => recipeStore.getRecipe(p?.iddatabase, p?.idrecipe)))
  const chosen: ChosenRecipe[] = []
  let substitutionId = 0
  read.forEach((result, i) => {
    const stored = persisted[i]
    const key = `${stored?.iddatabase}.${stored?.idrecipe}`
    if (result.status === 'rejected' || !result.value) {
      const why = result.status === 'rejected' ? String((result.reason as Error)?.message ?? result.reason) : 'not found'
      note(`meal plan: dropped the entry for recipe ${key}: ${why}`)
      return
    }
    try {
      const substitutions = (stored.substitutions ?? []).map((s) => ({
        id: ++substitutionId,
        ingredient: s.ingredient,
        subIngredient: s.subIngredient,
        subUnit: s.subUnit,
        subAmount: new Fraction(s.subAmount.n, s.subAmount.d),
      }))
      chosen.push({ id: chosen.length, recipe: result.value, substitutions, quantity: stored.quantity })
    } catch (e) {
      note(`meal plan: dropped the entry for recipe ${key}: ${(e as Error).message}`)
    }
  })
  return chosen
}

export class MealplanStoreClass {
  readonly privateState: { chosenRecipes: ChosenRecipe[] }
  readonly state: { readonly chosenRecipes: readonly ChosenRecipe[] }
  chosenRecipeCounter = 0
  private readonly byId = computed(() => new Map(this.privateState.chosenRecipes.map((c) => [c.id, c])))

  // Saves run one at a time; the changes made while one runs are written together
  // by the next, so the stored plan always ends as the latest.
  private writing: Promise<void> | undefined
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

  async load(): Promise<void> {
    let stored: PersistedChosenRecipe[] = []
    try {
      const object = await this.simpleObjects.get(MEALPLAN_OBJECT_ID)
      if (Array.isArray(object?.chosenRecipes)) stored = object.chosenRecipes as PersistedChosenRecipe[]
    } catch {
      // An unreadable plan is an empty one; the next save overwrites it.
    }
    const chosen = await fromPersistedMealplan(stored, this.recipeStore)
    this.privateState.chosenRecipes = chosen
    this.resetChosenRecipeCounter()
    if (chosen.length < stored.length) void this.save()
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
    const object: PersistedMealplan = {
      idobject: MEALPLAN_OBJECT_ID,
      chosenRecipes: toPersistedMealplan(this.privateState.chosenRecipes),
    }
    const done = this.simpleObjects.put(object).finally(() => {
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
    void this.save()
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
    void this.save()
  }

  removeChosenRecipe(id: number): void {
    const list = this.privateState.chosenRecipes
    const i = list.findIndex((c) => c.id === id)
    if (i >= 0) list.splice(i, 1)
    void this.save()
  }

  incrementQuantity(id: number): void {
    const entry = this.privateState.chosenRecipes.find((c) => c.id === id)
    if (!entry) return
    entry.quantity += 1
    void this.save()
  }

  decrementQuantity(id: number): void {
    const entry = this.privateState.chosenRecipes.find((c) => c.id === id)
    if (!entry) return
    if (entry.quantity <= 1) return this.removeChosenRecipe(id)
    entry.quantity -= 1
    void this.save()
  }

  resetChosenRecipeCounter(): void {
    this.chosenRecipeCounter = this.privateState.chosenRecipes.reduce((max, c) => Math.max(max, c.id), 0)
  }
}
export type MealplanStore = MealplanStoreClass
export const MealplanStore = new MealplanStoreClass()
