// A recipe as the store reads it from any database and as it takes a new one.
import type { SecondaryDatabase } from '../connections'
import type { Amount } from '../units'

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

export type Row = Record<string, unknown>

/** What the store needs of the database registry: its rows by `iddatabase`. */
export interface SecondaryRegistry {
  readonly secondaries: ReadonlyMap<number, SecondaryDatabase>
  /** Registered databases set apart because they cannot be opened or read. */
  readonly damaged?: ReadonlyMap<number, string>
  markDamaged?(iddatabase: number, error: unknown): Promise<void>
}
