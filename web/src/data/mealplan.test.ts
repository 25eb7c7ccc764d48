import { existsSync, renameSync } from 'node:fs'
import { join } from 'node:path'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { generateRecipeDatabase } from '../testing/recipeDatabases'
import { useHeadless } from '../testing/useHeadless'
import { MealplanStoreClass, toPersistedMealplan } from './mealplan'
import type { Recipe } from './recipes'
import { SimpleObjectsStore } from './simpleObjects'
import { newRecipe, openTestStores, type TestStores } from './storeFixture'

const headless = useHeadless()

// Notes reach standard error through the host after the call that wrote
// them has answered: wait until they are there.
const stderrShows = (what: RegExp | ((text: string) => boolean), since = 0) =>
  vi.waitFor(
    () => {
      const text = headless.host.stderr.slice(since)
      if (!(typeof what === 'function' ? what(text) : what.test(text)))
        throw new Error(`standard error lacks ${what}:\n${text}`)
    },
    { timeout: 60000, interval: 20 },
  )

let s: TestStores
let objects: SimpleObjectsStore
const recipes: Recipe[] = []

beforeAll(async () => {
  s = await openTestStores()
  objects = new SimpleObjectsStore(s.connections)
  for (const name of ['Pho', 'Paella', 'Pierogi', 'Doomed Pie']) {
    const recipe = newRecipe(name, [['onion', 1, 'item']])
    await s.recipes.add(recipe)
    recipes.push((await s.recipes.getRecipe(0, recipe.idrecipe!))!)
  }
})

async function storedText(): Promise<string | undefined> {
  const rows = await s.connections.primary!.fetch("SELECT json_data FROM simple_objects WHERE idobject = 'mealplan'")
  return rows[0]?.json_data as string | undefined
}

async function store(text: string): Promise<void> {
  await s.connections.primary!.execute(
    "INSERT OR REPLACE INTO simple_objects (idobject, json_data) VALUES ('mealplan', ?)",
    [text],
  )
}

const fresh = () => new MealplanStoreClass([], objects, s.recipes)
const ids = (m: MealplanStoreClass) => m.chosenRecipes.map((c) => c.id)

describe('the meal plan', () => {
  it('chooses, counts and removes entries, storing each change', async () => {
    const plan = fresh()
    const [pho, paella] = recipes
    expect(plan.chooseRecipe(pho).id).toBe(1)
    expect(plan.chooseRecipe(pho).id).toBe(2)
    expect((await plan.chooseRecipeById(0, paella.idrecipe)).id).toBe(3)
    plan.removeRecipe(pho)
    expect(ids(plan)).toEqual([1, 3])
    plan.incrementQuantity(3)
    plan.incrementQuantity(99)
    plan.decrementQuantity(1)
    expect(plan.chosenRecipes.map((c) => [c.id, c.quantity])).toEqual([[3, 2]])
    expect(plan.chosenRecipesById.get(3)?.recipe.name).toBe('Paella')
    await expect(plan.chooseRecipeById(5, 1)).rejects.toThrow('no db specified in connectSecondary()')
    await plan.save()
    expect(await storedText()).toBe(
      `{"idobject":"mealplan","chosenRecipes":[{"iddatabase":0,"idrecipe":${paella.idrecipe},"substitutions":[],"quantity":2}]}`,
    )
  })

  it('restores entries with ids 0..n-1, substitutions included, and goes on at n', async () => {
    const [pho, paella, pierogi] = recipes
    const text =
      '{"idobject":"mealplan","chosenRecipes":[' +
      `{"iddatabase":0,"idrecipe":${pho.idrecipe},"substitutions":[` +
      '{"ingredient":"onion","subIngredient":"shallot","subUnit":"item","subAmount":{"n":1,"d":2}},' +
      '{"ingredient":"salt","subIngredient":"soy sauce","subUnit":"tsp","subAmount":{"n":-3,"d":4}}],"quantity":1},' +
      `{"iddatabase":0,"idrecipe":${paella.idrecipe},"substitutions":[],"quantity":3},` +
      `{"iddatabase":0,"idrecipe":${pierogi.idrecipe},"substitutions":[` +
      '{"ingredient":"flour","subIngredient":"rye","subUnit":"cup","subAmount":{"n":2,"d":1}}],"quantity":1}]}'
    await store(text)
    const plan = fresh()
    await plan.load()
    expect(ids(plan)).toEqual([0, 1, 2])
    expect(plan.chosenRecipes.flatMap((c) => c.substitutions.map((x) => x.id))).toEqual([1, 2, 3])
    expect(plan.chosenRecipes[0].substitutions[1].subAmount.valueOf()).toBe(-0.75)
    expect(toPersistedMealplan(plan.chosenRecipes)).toEqual(JSON.parse(text).chosenRecipes)
    await plan.save()
    expect(await storedText()).toBe(text)
    expect(plan.chooseRecipe(pho).id).toBe(3)
    await plan.save()
  })

  it.each(['not json', 'null', '{"idobject":"mealplan"}'])('starts empty from a stored text %j', async (text) => {
    await store(text)
    const plan = fresh()
    await plan.load()
    expect(plan.chosenRecipes).toEqual([])
    expect(plan.chooseRecipe(recipes[0]).id).toBe(1)
    await plan.save()
  })

  it('drops entries whose recipe can no longer be read, says so, and stores the plan without them', async () => {
    const [pho, , , doomed] = recipes
    await s.recipes.remove(doomed.idrecipe)
    const entry = (iddatabase: number, idrecipe: number) =>
      `{"iddatabase":${iddatabase},"idrecipe":${idrecipe},"substitutions":[],"quantity":1}`
    await store(
      `{"idobject":"mealplan","chosenRecipes":[${entry(0, doomed.idrecipe)},${entry(0, pho.idrecipe)},${entry(77, 1)}]}`,
    )
    const plan = fresh()
    await plan.load()
    expect(plan.chosenRecipes.map((c) => [c.id, c.recipe.name])).toEqual([[0, 'Pho']])
    await plan.save()
    expect(await storedText()).toBe(`{"idobject":"mealplan","chosenRecipes":[${entry(0, pho.idrecipe)}]}`)
    await stderrShows(/77\.1/)
    expect(headless.host.stderr).toMatch(new RegExp(`meal plan: dropped .*0\\.${doomed.idrecipe}: not found`))
    expect(headless.host.stderr).toMatch(/meal plan: dropped .*77\.1: no db specified/)
  })

  it('skips only what it cannot read, with a note each, and does not rewrite the stored plan for it', async () => {
    const [pho, paella, pierogi] = recipes
    const sub = (subAmount: unknown) =>
      JSON.stringify({ ingredient: 'onion', subIngredient: 'leek', subUnit: 'item', subAmount })
    const text =
      '{"idobject":"mealplan","chosenRecipes":[' +
      `{"iddatabase":0,"idrecipe":${pho.idrecipe},"substitutions":[${sub({ n: 1, d: 2 })},${sub({ n: 1.5, d: 2 })},` +
      `${sub({ n: 1, d: 0 })},{"ingredient":"salt"}],"quantity":"2"},` +
      `{"iddatabase":0,"idrecipe":${paella.idrecipe},"substitutions":[],"quantity":0},` +
      `{"iddatabase":0,"idrecipe":${pierogi.idrecipe},"substitutions":[],"quantity":"many"}]}`
    await store(text)
    const since = headless.host.stderr.length
    const plan = fresh()
    await plan.load()
    expect(plan.chosenRecipes.map((c) => [c.recipe.name, c.quantity, c.substitutions.length])).toEqual([['Pho', 2, 1]])
    plan.incrementQuantity(0)
    expect(plan.chosenRecipes[0].quantity).toBe(3)
    await stderrShows(
      (t) => t.match(/substitution \d of recipe/g)?.length === 3 && t.match(/dropped the entry/g)?.length === 2,
      since,
    )
    const notes = headless.host.stderr.slice(since)
    expect(notes.match(/substitution \d of recipe/g)).toHaveLength(3)
    expect(notes).toMatch(/dropped the entry for recipe 0\.\d+: quantity 0 /)
    expect(notes).toMatch(/dropped the entry for recipe 0\.\d+: quantity "many" /)
    await plan.save()
    expect(JSON.parse((await storedText())!).chosenRecipes).toEqual([
      { iddatabase: 0, idrecipe: pho.idrecipe, substitutions: [JSON.parse(sub({ n: 1, d: 2 }))], quantity: 3 },
    ])
    // A plan whose every value reads is not written again by load.
    await store(
      text
        .replace('"quantity":"2"', '"quantity":2')
        .replace(/,\{"iddatabase":0,"idrecipe":\d+,"substitutions":\[\],"quantity":(0|"many")\}/g, ''),
    )
    const kept = await storedText()
    const again = fresh()
    await again.load()
    // Requests on one connection run in turn: a write that load started
    // would be done before this read.
    expect(await storedText()).toBe(kept)
  })

  it('keeps an entry aside while its registered database cannot be read, and never makes the file anew', async () => {
    const bundle = join(s.folder, 'away.db')
    await generateRecipeDatabase(bundle, { recipes: 3, seed: 7 })
    await s.registry.register({ name: 'Away', description: null, relative_path: bundle })
    const [row] = [...s.registry.secondaries.values()].filter((r) => r.relative_path === bundle)
    const opened = await s.connections.connectSecondary(row)
    const [{ idrecipe }] = await opened.fetch('SELECT idrecipe FROM recipes LIMIT 1')
    await opened.close()
    const [pho] = recipes
    const entry = (iddatabase: number, id: number, quantity = 1) =>
      `{"iddatabase":${iddatabase},"idrecipe":${id},"substitutions":[],"quantity":${quantity}}`
    await store(
      `{"idobject":"mealplan","chosenRecipes":[${entry(row.iddatabase, idrecipe as number)},${entry(0, pho.idrecipe)}]}`,
    )

    // A later start without the file: the entry waits, and is written back with every save.
    renameSync(bundle, `${bundle}.moved`)
    const since = headless.host.stderr.length
    const later = await openTestStores(join(s.folder, 'main.db'))
    const plan = new MealplanStoreClass([], new SimpleObjectsStore(later.connections), later.recipes)
    await plan.load()
    expect(plan.chosenRecipes.map((c) => c.recipe.name)).toEqual(['Pho'])
    expect(existsSync(bundle)).toBe(false)
    plan.incrementQuantity(0)
    await plan.save()
    expect(await storedText()).toBe(
      `{"idobject":"mealplan","chosenRecipes":[${entry(row.iddatabase, idrecipe as number)},${entry(0, pho.idrecipe, 2)}]}`,
    )
    await stderrShows(/kept the entry/, since)
    expect(headless.host.stderr.slice(since)).toMatch(
      new RegExp(`kept the entry for recipe ${row.iddatabase}\\.\\d+ aside: .*unable to open database file`),
    )

    // Back in place, it comes back.
    renameSync(`${bundle}.moved`, bundle)
    const back = await openTestStores(join(s.folder, 'main.db'))
    const restored = new MealplanStoreClass([], new SimpleObjectsStore(back.connections), back.recipes)
    await restored.load()
    expect(restored.chosenRecipes.map((c) => [c.recipe.iddatabase, c.quantity])).toEqual([
      [row.iddatabase, 1],
      [0, 2],
    ])
  })

  it('leaves the latest plan stored after a burst of changes, written in order', async () => {
    const written: string[] = []
    const logged = {
      get: (id: string) => objects.get(id),
      put: async (object: { idobject: string }) => {
        const text = JSON.stringify(object)
        await objects.put(object)
        written.push(text)
      },
    }
    const plan = new MealplanStoreClass([], logged, s.recipes)
    const first = plan.chooseRecipe(recipes[0])
    for (let i = 0; i < 48; i++) {
      if (i % 3 === 2) plan.decrementQuantity(first.id)
      else plan.incrementQuantity(first.id)
    }
    const last = plan.chooseRecipe(recipes[1])
    plan.incrementQuantity(last.id)
    await plan.save()
    const latest = JSON.stringify({ idobject: 'mealplan', chosenRecipes: toPersistedMealplan(plan.chosenRecipes) })
    expect(await storedText()).toBe(latest)
    expect(written.at(-1)).toBe(latest)
    expect(written.length).toBeLessThan(50)
    const quantities = written.map((t) => JSON.parse(t).chosenRecipes[0].quantity as number)
    expect(quantities).toEqual([...quantities].sort((a, b) => a - b))
  })
})
