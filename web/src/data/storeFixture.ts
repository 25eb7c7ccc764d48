// Stores of their own over a fresh main database file, for tests and benchmarks that
// run against the headless host.
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { ConnectionsClass, PathProviderClass } from './connections'
import { RecipeDatabasesStoreClass } from './databases'
import { RecipesStoreClass, UNIT_SHORTHANDS_TO_LONG, type NewRecipe } from './recipes'
import { Amount } from './units'

export interface TestStores {
  folder: string
  connections: ConnectionsClass
  registry: RecipeDatabasesStoreClass
  recipes: RecipesStoreClass
}

/** Connects a main database at `mainPath` (default: a new file in a new folder). */
export async function openTestStores(mainPath?: string): Promise<TestStores> {
  const folder = mkdtempSync(join(tmpdir(), 'lw-stores-'))
  const paths = new PathProviderClass()
  paths.databaseName = mainPath ?? join(folder, 'main.db')
  const connections = new ConnectionsClass(paths)
  await connections.connectPrimary()
  const registry = new RecipeDatabasesStoreClass(connections)
  await registry.init()
  return { folder, connections, registry, recipes: new RecipesStoreClass(connections, registry) }
}

type IngredientSpec = [name: string, value?: number | [number, number], unit?: string]

/** A recipe in the form `add` takes: ingredients as [name, amount, stored unit word]. */
export function newRecipe(name: string, ingredients: IngredientSpec[] = [], extra: Partial<NewRecipe> = {}): NewRecipe {
  return {
    name,
    steps: [],
    requiredTools: [],
    tips: [],
    ...extra,
    ingredients: ingredients.map(([ingredient, value, unit = 'item']) => ({
      name: ingredient,
      unit,
      ...(value === undefined ? {} : { amount: new Amount(value, UNIT_SHORTHANDS_TO_LONG[unit] ?? unit) }),
    })),
  }
}
