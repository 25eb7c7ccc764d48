import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { useHeadless } from '../testing/useHeadless'
import { join } from 'node:path'
import { Connections, PathProvider } from './connections'
import {
  copyTextOf,
  GroceriesStore,
  GroceriesStoreClass,
  groceryListCopyText,
  groceryOrderLink,
  orderLinkOf,
} from './groceries'
import { MealplanStore, MealplanStoreClass } from './mealplan'
import type { Recipe } from './recipes'
import { SettingsStore } from './settings'
import { SimpleObjectsStore } from './simpleObjects'
import { newRecipe, openTestStores, type TestStores } from './storeFixture'

useHeadless()

// Each recipe holds one ingredient: [name, amount, stored unit word].
const RECIPES = {
  'garlic tsp': ['garlic', 1, 'tsp'],
  'garlic tbsp': ['garlic', 1, 'tbsp'],
  'beef 2 lb': ['beef', 2, 'pound'],
  'beef 8 oz': ['beef', 8, 'ounce'],
  'spice packet': ['spice', 1, 'packet'],
  'spice 2 tbsp': ['spice', 2, 'tbsp'],
  rice: ['rice', undefined, ''],
  'rice 2 cups': ['rice', 2, 'cup'],
  'onion 2': ['onion', 2, 'item'],
  onion: ['onion', undefined, 'item'],
  'onion third': ['onion', [1, 3], 'item'],
  'milk cup': ['milk', 1, 'cup'],
  'milk lb': ['milk', 1, 'lb'],
  'egg 2': ['egg', 2, 'item'],
  'egg cup': ['egg', 1, 'cup'],
  haricot: ['Haricot Verts', 1, 'cup'],
  éclair: ['éclair', 1, 'item'],
  zucchini: ['zucchini', 1, 'item'],
} as const
type Name = keyof typeof RECIPES
type PlanEntry = Name | [Name, number]

let s: TestStores
let objects: SimpleObjectsStore
const read = {} as Record<Name, Recipe>

beforeAll(async () => {
  s = await openTestStores()
  objects = new SimpleObjectsStore(s.connections)
  for (const [name, [ingredient, value, unit]] of Object.entries(RECIPES)) {
    const recipe = newRecipe(name, [[ingredient, value as number | [number, number] | undefined, unit]])
    await s.recipes.add(recipe)
    read[name as Name] = (await s.recipes.getRecipe(0, recipe.idrecipe!))!
  }
})

// Every change starts a save; let them land before the host goes.
const plans: MealplanStoreClass[] = []
afterEach(async () => {
  await Promise.all(plans.splice(0).map((p) => p.save()))
})

function plan(...entries: PlanEntry[]) {
  const mealplan = new MealplanStoreClass([], objects, s.recipes)
  plans.push(mealplan)
  for (const entry of entries) {
    const [name, quantity] = typeof entry === 'string' ? [entry, 1] : entry
    const chosen = mealplan.chooseRecipe(read[name])
    for (let q = 1; q < quantity; q++) mealplan.incrementQuantity(chosen.id)
  }
  return { mealplan, groceries: new GroceriesStoreClass(mealplan) }
}

const copy = (groceries: GroceriesStoreClass) => copyTextOf(groceries.finalGroceryListSorted)

describe('the grocery list', () => {
  it.each<[string, PlanEntry[], string[]]>([
    ['teaspoon then tablespoon', ['garlic tsp', 'garlic tbsp'], ['4 tsp garlic']],
    ['tablespoon then teaspoon', ['garlic tbsp', 'garlic tsp'], ['1 1/3 tbsp garlic']],
    ['2 × 2 pounds and 8 ounces', [['beef 2 lb', 2], 'beef 8 oz'], ['4 1/2 lb beef']],
    ['packet then tablespoons', ['spice packet', 'spice 2 tbsp'], ['2 tbsp spice']],
    ['tablespoons then packet', ['spice 2 tbsp', 'spice packet'], ['2 tbsp spice']],
    ['packet twice', [['spice packet', 2]], ['2 packet spice']],
    ['no amount then cups', ['rice', 'rice 2 cups'], ['2 cup rice']],
    ['cups then no amount', ['rice 2 cups', 'rice'], ['2 cup rice']],
    ['an item without amount', ['onion'], ['item onion']],
    ['a volume then a mass', ['milk cup', 'milk lb'], ['1 cup milk']],
    ['items then a volume', ['egg 2', 'egg cup'], ['2 item egg']],
    [
      'names in code-unit order',
      ['onion 2', 'haricot', 'garlic tsp'],
      ['1 tsp garlic', '1 cup haricot verts', '2 item onion'],
    ],
    ['names in code-unit order, not the locale', ['éclair', 'zucchini'], ['1 item zucchini', '1 item éclair']],
    ['an empty plan', [], []],
  ])('%s', (_, entries, expected) => {
    expect(copy(plan(...entries).groceries)).toBe(expected.join('\n'))
  })

  it('builds the order link with its fixed pairs, the alias and item quantities', () => {
    const { groceries } = plan('onion 2', 'haricot', 'garlic tsp')
    expect(orderLinkOf(groceries.finalGroceryListSorted, '233', '94110')).toBe(
      'https://www.instacart.com/store/partner_recipe?title=Shopping+List&current_retailer_id=233' +
        '&current_zip_code=94110&irgwc=1&ingredients%5B%5D=garlic&ingredients%5B%5D=french+green+beans' +
        '&ingredients%5B%5D=onion&quantities%5B%5D=&quantities%5B%5D=&quantities%5B%5D=2',
    )
    const third = new URL(orderLinkOf(plan('onion third').groceries.finalGroceryListSorted, null, undefined))
    expect([...third.searchParams]).toEqual([
      ['title', 'Shopping List'],
      ['current_retailer_id', ''],
      ['current_zip_code', ''],
      ['irgwc', '1'],
      ['ingredients[]', 'onion'],
      ['quantities[]', '0.3333333333333333'],
    ])
    expect(orderLinkOf([], '', '')).toBe(
      'https://www.instacart.com/store/partner_recipe?title=Shopping+List&current_retailer_id=&current_zip_code=&irgwc=1',
    )
  })

  it('keeps a mark only while its amount stays as it was', () => {
    const { mealplan, groceries } = plan('garlic tsp', 'onion 2')
    groceries.toggleAlreadyHaveIngredient('garlic')
    expect(copy(groceries)).toBe('2 item onion')
    expect(groceries.baseGroceryListSorted.map((e) => e.ingredient.name)).toEqual(['garlic', 'onion'])
    expect(groceries.finalGroceryList.has('garlic')).toBe(false)

    mealplan.chooseRecipe(read['onion 2']) // another ingredient's amount changes
    mealplan.chooseRecipe(read.rice)
    expect(groceries.alreadyHaveIngredients.has('garlic')).toBe(true)
    groceries.toggleAlreadyHaveIngredient('onion')
    mealplan.chooseRecipe(read.onion) // no amount: the onion amount stays
    expect([...groceries.alreadyHaveIngredients]).toEqual(['garlic', 'onion'])

    const tbsp = mealplan.chooseRecipe(read['garlic tbsp'])
    expect([...groceries.alreadyHaveIngredients]).toEqual(['onion'])
    expect(copy(groceries)).toBe('4 tsp garlic\nrice')

    groceries.toggleAlreadyHaveIngredient('garlic')
    mealplan.removeChosenRecipe(tbsp.id) // back to 1 tsp: a changed amount again
    expect([...groceries.alreadyHaveIngredients]).toEqual(['onion'])
    groceries.toggleAlreadyHaveIngredient('onion')
    expect(groceries.alreadyHaveIngredients.size).toBe(0)
    expect(copy(groceries)).toBe('1 tsp garlic\n4 item onion\nrice')
  })
})

it('derives the copy text and the order link from the shared stores and the delivery settings', async () => {
  PathProvider.databaseName = join(s.folder, 'shared.db')
  await Connections.connectPrimary()
  await SettingsStore.load()
  const onion = MealplanStore.chooseRecipe(read['onion 2'])
  MealplanStore.chooseRecipe(read['garlic tsp'])
  expect(groceryListCopyText.value).toBe('1 tsp garlic\n2 item onion')
  expect(new URL(groceryOrderLink.value).searchParams.get('current_zip_code')).toBe('')
  await SettingsStore.set('delivery_zipcode', '94110')
  await SettingsStore.set('delivery_default_retailer', '233')
  GroceriesStore.toggleAlreadyHaveIngredient('garlic')
  const link = new URL(groceryOrderLink.value)
  expect([...link.searchParams].slice(1, 3)).toEqual([
    ['current_retailer_id', '233'],
    ['current_zip_code', '94110'],
  ])
  expect(link.searchParams.getAll('quantities[]')).toEqual(['2'])
  MealplanStore.incrementQuantity(onion.id)
  expect(groceryListCopyText.value).toBe('4 item onion')
  await MealplanStore.save()
})
