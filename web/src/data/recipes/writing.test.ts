// The store's writes into the main database, read back.
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { FIXTURE_PICTURES } from '../../testing/recipeDatabases'
import { startHeadless } from '../../testing/headless'
import { useHeadless } from '../../testing/useHeadless'
import { setTransport } from '../../clients/bridge'
import type { Database } from '../../clients/database'
import type { NewRecipe, Recipe } from './index'
import { tokenizeSearchQuery } from '../search'
import { newRecipe, openTestStores, type TestStores } from '../storeFixture'
import { Amount } from '../units'

const headless = useHeadless()

const names = (list: readonly Recipe[]) => list.map((r) => r.name)

async function count(db: Database, sql: string): Promise<number> {
  const [row] = await db.fetch(`SELECT count(*) AS n FROM ${sql}`)
  return row.n as number
}

function picture(i: number) {
  const { data, width, height } = FIXTURE_PICTURES[i]
  return { kind: 2, width, height, data }
}

describe('adding and reading', () => {
  let s: TestStores
  beforeAll(async () => {
    s = await openTestStores()
  })

  it('reads back an added recipe with its pictures, lists and amounts', async () => {
    const recipe: NewRecipe = {
      name: 'Seared Halibut',
      subtitle: 'with lemon butter',
      description: "It's quick",
      estimatedTime: { min: 20, max: 30 },
      calories: 640,
      thumbnail: picture(0),
      importedPath: 'halibut.pdf',
      steps: [
        { short_desc: 'Prep', long_desc: 'Pat the halibut dry.', image: picture(1) },
        { short_desc: 'Sear', long_desc: 'Sear until golden.', image: picture(2) },
        { short_desc: 'Serve', long_desc: 'Plate it.' },
      ],
      ingredients: [
        { name: ' Halibut ', amount: new Amount([3, 2], 'lb'), unit: 'pounds' },
        { name: 'Lemon', unit: 'item' },
        { name: 'Kosher  Salt', amount: new Amount([1, 4], 'teaspoon'), unit: 'tsp' },
        { name: 'Butter', amount: new Amount(0, 'tablespoon'), unit: 'tbsp' },
        { name: 'capers', amount: new Amount(2, 'item'), unit: '' },
      ],
      requiredTools: ['Large Pan', 'tongs'],
      tips: ["Don't crowd the pan.", 'Zest first.'],
    }
    await s.recipes.add(recipe)
    const idrecipe = recipe.idrecipe!
    expect(recipe.iddatabase).toBe(0)
    const [thumb, step1, step2] = [recipe.thumbnail!, recipe.steps[0].image!, recipe.steps[1].image!].map(
      (i) => i.idimage,
    )
    expect(new Set([thumb, step1, step2]).size).toBe(3)

    const read = await s.recipes.getRecipe(0, idrecipe)
    const anyId = expect.any(Number)
    expect(read).toEqual({
      iddatabase: 0,
      idrecipe,
      name: 'Seared Halibut',
      subtitle: 'with lemon butter',
      description: "It's quick",
      estimatedTime: { min: 20, max: 30 },
      calories: 640,
      thumbnail: thumb,
      importedPath: 'halibut.pdf',
      steps: [
        { idrecipe, position: 0, short_desc: 'Prep', long_desc: 'Pat the halibut dry.', image: step1 },
        { idrecipe, position: 1, short_desc: 'Sear', long_desc: 'Sear until golden.', image: step2 },
        { idrecipe, position: 2, short_desc: 'Serve', long_desc: 'Plate it.', image: null },
      ],
      ingredients: [
        { idingredient: anyId, name: 'halibut', amount: new Amount([3, 2], 'lbs'), unit: 'pounds' },
        { idingredient: anyId, name: 'lemon', unit: 'item' },
        { idingredient: anyId, name: 'kosher salt', amount: new Amount([1, 4], 'teaspoon'), unit: 'tsp' },
        { idingredient: anyId, name: 'butter', unit: 'tbsp' },
        { idingredient: anyId, name: 'capers', amount: new Amount(2, 'item'), unit: '' },
      ],
      requiredTools: ['large pan', 'tongs'],
      tips: ["Don't crowd the pan.", 'Zest first.'],
    })
    expect(Object.keys(read!)).toEqual([
      'iddatabase',
      'idrecipe',
      'name',
      'subtitle',
      'description',
      'estimatedTime',
      'calories',
      'thumbnail',
      'importedPath',
      'steps',
      'ingredients',
      'requiredTools',
      'tips',
    ])
    expect('amount' in read!.ingredients[1]).toBe(false)

    const db = s.connections.primary!
    const pictures = await db.fetch(
      'SELECT idimage, kind, width, height, data FROM images WHERE idimage IN (?, ?) ORDER BY idimage DESC',
      [thumb, step2],
    )
    expect(pictures).toEqual([
      { idimage: thumb, kind: 2, width: 16, height: 12, data: FIXTURE_PICTURES[0].data },
      { idimage: step2, kind: 2, width: 12, height: 16, data: FIXTURE_PICTURES[2].data },
    ])
    const amounts = await db.fetch(
      'SELECT amount_numer AS n, amount_denom AS d, unit FROM recipe_ingredients WHERE idrecipe = ? ORDER BY rowid',
      [idrecipe],
    )
    expect(amounts).toEqual([
      { n: 3, d: 2, unit: 'pounds' },
      { n: null, d: null, unit: 'item' },
      { n: 1, d: 4, unit: 'tsp' },
      { n: null, d: 1, unit: 'tbsp' },
      { n: 2, d: 1, unit: '' },
    ])
    expect(await s.recipes.findRecipeByImportPathHint('halibut.pdf')).toBe(idrecipe)
    expect(await s.recipes.findRecipeByName('Seared Halibut')).toBe(idrecipe)
    expect(await s.recipes.findRecipeByName('seared halibut')).toBeUndefined()

    // Searchable by its steps' text and its ingredient names.
    await s.recipes.reset(tokenizeSearchQuery('golden capers'))
    expect(names(s.recipes.recipes)).toEqual(['Seared Halibut'])
  })

  it('reads a bare recipe with empty lists and no time', async () => {
    const recipe = newRecipe('Plain Toast')
    await s.recipes.add(recipe)
    const read = await s.recipes.getRecipe(0, recipe.idrecipe!)
    expect(read).toMatchObject({
      thumbnail: null,
      subtitle: null,
      steps: [],
      ingredients: [],
      requiredTools: [],
      tips: [],
    })
    expect(read).not.toHaveProperty('estimatedTime')
    expect(await s.recipes.getRecipe(0, 987654)).toBeUndefined()
  })

  it('refuses a record that already has an id', async () => {
    await expect(s.recipes.add({ ...newRecipe('Again'), idrecipe: 1 })).rejects.toThrow(
      'Unexpected: trying to add new recipe w/ an ID already defined.',
    )
  })

  it('takes out a half-written recipe when a step fails, so that it can be added again', async () => {
    const db = s.connections.primary!
    const tables = [
      'recipes',
      'images',
      'recipe_ingredients',
      'recipe_tools',
      'recipe_tips',
      'recipe_steps',
      'recipes_index',
    ]
    const before = await Promise.all(tables.map((t) => count(db, t)))
    await db.execute(
      "CREATE TRIGGER refuse_steps BEFORE INSERT ON recipe_steps BEGIN SELECT RAISE(ABORT, 'steps refused'); END",
    )
    const recipe = newRecipe('Doomed Stew', [['carrot', 2, 'item']], {
      thumbnail: picture(0),
      steps: [{ short_desc: 'Chop', long_desc: 'Chop it.', image: picture(1) }],
      tips: ['Taste.'],
      requiredTools: ['pot'],
    })
    await expect(s.recipes.add(recipe)).rejects.toThrow('steps refused')
    expect(await Promise.all(tables.map((t) => count(db, t)))).toEqual(before)
    expect(recipe.idrecipe).toBeUndefined()
    expect(recipe.thumbnail!.idimage).toBeUndefined()

    await db.execute('DROP TRIGGER refuse_steps')
    await s.recipes.add(recipe)
    expect((await s.recipes.getRecipe(0, recipe.idrecipe!))?.steps).toHaveLength(1)
  })

  it('removes a recipe with its rows and pictures', async () => {
    const db = s.connections.primary!
    const recipe = newRecipe('Gone Soon', [['leek', 1, 'item']], {
      thumbnail: picture(3),
      steps: [{ short_desc: 'a', long_desc: 'b', image: picture(0) }],
      tips: ['t'],
      requiredTools: ['pot'],
    })
    await s.recipes.add(recipe)
    const id = recipe.idrecipe!
    await s.recipes.remove(id)
    expect(await s.recipes.getRecipe(0, id)).toBeUndefined()
    for (const table of ['recipe_ingredients', 'recipe_tools', 'recipe_tips', 'recipe_steps'])
      expect(await count(db, `${table} WHERE idrecipe = ${id}`)).toBe(0)
    expect(
      await count(db, `images WHERE idimage IN (${recipe.thumbnail!.idimage}, ${recipe.steps[0].image!.idimage})`),
    ).toBe(0)
    expect(await count(db, `recipes_index WHERE idrecipe = ${id}`)).toBe(0)
    await s.recipes.remove(id) // nothing left: no failure
  })
})

describe('a process killed while a recipe is written', () => {
  it('leaves none of the recipe in the file', async () => {
    const doomed = startHeadless()
    try {
      setTransport(doomed)
      const s = await openTestStores()
      // The kill comes when the recipe's last row is sent: every other row has been written.
      setTransport({
        send: (cmd, args) =>
          /INSERT INTO recipes_index/.test(String((args as { sql?: unknown }).sql))
            ? doomed.kill().then(() => doomed.send(cmd, args))
            : doomed.send(cmd, args),
        onEvent: (cb) => doomed.onEvent(cb),
      })
      const recipe = newRecipe('Interrupted Stew', [['carrot', 2, 'item']], {
        thumbnail: picture(0),
        steps: [{ short_desc: 'Chop', long_desc: 'Chop it.', image: picture(1) }],
        tips: ['Taste.'],
        requiredTools: ['pot'],
      })
      vi.spyOn(console, 'warn').mockImplementation(() => {})
      await expect(s.recipes.add(recipe)).rejects.toThrow('headless host has ended')
      const file = join(s.folder, 'main.db')
      const counts = execFileSync('sqlite3', [
        file,
        'SELECT (SELECT count(*) FROM recipes), (SELECT count(*) FROM images), (SELECT count(*) FROM recipe_steps), ' +
          '(SELECT count(*) FROM recipe_ingredients), (SELECT count(*) FROM recipe_tips), (SELECT count(*) FROM recipe_tools)',
      ])
      expect(counts.toString()).toBe('0|0|0|0|0|0\n')
    } finally {
      vi.restoreAllMocks()
      setTransport(headless.host)
      await doomed.close()
    }
  })
})
