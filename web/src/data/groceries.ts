// The grocery list: the meal plan's ingredients summed by name, less what the user has.
import { computed, reactive, readonly, watch } from 'vue'
import { MealplanStore, type ChosenRecipe } from './mealplan'
import type { RecipeIngredient } from './recipes'
import { DELIVERY_DEFAULT_RETAILER_SETTING, DELIVERY_ZIPCODE_SETTING, SettingsStore } from './settings'
import { Amount, readableAmount, readableUnit } from './units'

/** Units that never convert: an amount in one of them gives way to a measured one. */
export const NON_CONVERTIBLE_UNITS: readonly string[] = ['packet', 'container', 'clove']

/** Names the delivery service knows under another name (keys in lower case). */
export const ORDER_INGREDIENT_ALIASES: Readonly<Record<string, string>> = Object.freeze({
  'haricot verts': 'french green beans',
})

/** The grocery-delivery service's partner-recipe page. */
export const GROCERY_ORDER_PAGE = 'https://www.instacart.com/store/partner_recipe'

export interface GroceryEntry {
  ingredient: Omit<RecipeIngredient, 'amount'>
  amount?: Amount
}

export type GroceryList = Map<string, GroceryEntry>

function withoutAmount({ amount: _, ...ingredient }: RecipeIngredient): Omit<RecipeIngredient, 'amount'> {
  return { ...ingredient }
}

/** Every ingredient of the plan, taken `quantity` times, summed by name. */
export function aggregateGroceries(chosenById: ReadonlyMap<number, ChosenRecipe>): GroceryList {
  const list: GroceryList = new Map()
  const entries = [...chosenById.values()].sort((a, b) => a.id - b.id)
  for (const chosen of entries) {
    for (let q = 0; q < chosen.quantity; q++) {
      for (const ingredient of chosen.recipe.ingredients) {
        const name = ingredient.name
        const next = ingredient.amount
        const entry = list.get(name)
        if (!entry) {
          list.set(name, { ingredient: withoutAmount(ingredient), amount: next })
          continue
        }
        if (!next) continue
        const held = entry.amount
        if (!held) {
          takeAmount(entry, ingredient)
        } else if (
          (!NON_CONVERTIBLE_UNITS.includes(held.unit) && !NON_CONVERTIBLE_UNITS.includes(next.unit)) ||
          held.unit === next.unit
        ) {
          // Across dimensions (a count and a volume, a mass and a volume) there is no
          // sum: the first amount stays.
          if (held.dimension === next.dimension) entry.amount = held.add(next)
        } else if (NON_CONVERTIBLE_UNITS.includes(held.unit)) {
          takeAmount(entry, ingredient)
        }
      }
    }
  }
  return list
}

// The line shows the unit word of the amount it holds, not that of the first occurrence.
function takeAmount(entry: GroceryEntry, ingredient: RecipeIngredient): void {
  entry.amount = ingredient.amount
  entry.ingredient = { ...entry.ingredient, unit: ingredient.unit }
}

function sortedByName(list: GroceryList): GroceryEntry[] {
  return [...list.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([, entry]) => entry)
}

function sameAmount(a: Amount | undefined, b: Amount | undefined): boolean {
  if (!a || !b) return a === b
  return a.equals(b)
}

/** The names whose mark no longer holds: present in one list only, or with another amount. */
export function changedGroceries(before: GroceryList, after: GroceryList): string[] {
  const names = new Set([...before.keys(), ...after.keys()])
  return [...names].filter((name) => {
    const a = before.get(name)
    const b = after.get(name)
    return !a || !b || !sameAmount(a.amount, b.amount)
  })
}

export function copyTextOf(entries: readonly GroceryEntry[]): string {
  return entries
    .map((entry) =>
      [entry.amount ? readableAmount(entry.amount) : '', readableUnit(entry.ingredient.unit), entry.ingredient.name]
        .filter((part) => part !== '')
        .join(' '),
    )
    .join('\n')
}

function settingText(value: unknown): string {
  return value === undefined || value === null ? '' : String(value)
}

export function orderLinkOf(entries: readonly GroceryEntry[], retailerId: unknown, zipCode: unknown): string {
  const query = new URLSearchParams([
    ['title', 'Shopping List'],
    ['current_retailer_id', settingText(retailerId)],
    ['current_zip_code', settingText(zipCode)],
    ['irgwc', '1'],
  ])
  for (const { ingredient } of entries) {
    const lower = ingredient.name.toLowerCase()
    query.append(
      'ingredients[]',
      Object.hasOwn(ORDER_INGREDIENT_ALIASES, lower) ? ORDER_INGREDIENT_ALIASES[lower] : ingredient.name,
    )
  }
  for (const { ingredient, amount } of entries)
    query.append('quantities[]', ingredient.unit === 'item' && amount ? String(amount.toNumber()) : '')
  return `${GROCERY_ORDER_PAGE}?${query.toString()}`
}

interface MealplanSource {
  readonly chosenRecipesById: ReadonlyMap<number, ChosenRecipe>
}

export class GroceriesStoreClass {
  readonly privateState: { alreadyHaveIngredients: Set<string> }
  private readonly base = computed(() => aggregateGroceries(this.mealplan.chosenRecipesById))
  private readonly baseSorted = computed(() => sortedByName(this.base.value))
  private readonly final = computed(() => {
    const list = new Map(this.base.value)
    for (const name of this.privateState.alreadyHaveIngredients) list.delete(name)
    return list
  })
  private readonly finalSorted = computed(() => sortedByName(this.final.value))
  constructor(
    readonly mealplan: MealplanSource = MealplanStore,
    state?: { alreadyHaveIngredients: Set<string> },
  ) {
    this.privateState = state ?? reactive({ alreadyHaveIngredients: new Set<string>() })
    // A mark holds only while its ingredient's amount stays as it was.
    watch(
      this.base,
      (after, before) => {
        const marks = this.privateState.alreadyHaveIngredients
        for (const name of changedGroceries(before ?? new Map(), after)) marks.delete(name)
      },
      { flush: 'sync' },
    )
  }

  get baseGroceryList(): ReadonlyMap<string, GroceryEntry> {
    return this.base.value
  }

  get baseGroceryListSorted(): readonly GroceryEntry[] {
    return this.baseSorted.value
  }

  get finalGroceryList(): ReadonlyMap<string, GroceryEntry> {
    return this.final.value
  }

  get finalGroceryListSorted(): readonly GroceryEntry[] {
    return this.finalSorted.value
  }

  get alreadyHaveIngredients(): ReadonlySet<string> {
    return readonly(this.privateState.alreadyHaveIngredients) as ReadonlySet<string>
  }

  toggleAlreadyHaveIngredient(name: string): void {
    const marks = this.privateState.alreadyHaveIngredients
    if (marks.has(name)) marks.delete(name)
    else marks.add(name)
  }
}
export type GroceriesStore = GroceriesStoreClass
export const GroceriesStore = new GroceriesStoreClass(MealplanStore)

/** The text the copy action puts on the clipboard. */
export const groceryListCopyText = computed(() => copyTextOf(GroceriesStore.finalGroceryListSorted))

/** The delivery service's page with the final list as query values. */
export const groceryOrderLink = computed(() => {
  const values = SettingsStore.settingValues
  return orderLinkOf(
    GroceriesStore.finalGroceryListSorted,
    values.get(DELIVERY_DEFAULT_RETAILER_SETTING.name),
    values.get(DELIVERY_ZIPCODE_SETTING.name),
  )
})
