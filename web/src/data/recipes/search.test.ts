// The store's searches and pages: by rank with terms, by name without, over every database.
import { statSync } from 'node:fs'
import { join } from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'
import { generateRecipeDatabase } from '../../testing/recipeDatabases'
import { useHeadless } from '../../testing/useHeadless'
import { setTransport } from '../../clients/bridge'
import { ewrite } from '../../clients/stdout'
import { type Recipe, RecipesStoreClass } from './index'
import { tokenizeSearchQuery } from '../search'
import { newRecipe, openTestStores, type TestStores } from '../storeFixture'
import { Amount, Fraction } from '../units'

const headless = useHeadless()

const key = (r: Pick<Recipe, 'iddatabase' | 'idrecipe'>) => `${r.iddatabase}.${r.idrecipe}`
const names = (list: readonly Recipe[]) => list.map((r) => r.name)

// Notes go out without waiting: wait until the pattern has arrived (or
// the bound for a busy machine has passed, which the caller's check reports).
async function stderrSoon(pattern: RegExp, since = 0): Promise<string> {
  const written = () => headless.host.stderr.slice(since)
  const end = Date.now() + 60000
  while (!pattern.test(written()) && Date.now() < end) await new Promise((r) => setTimeout(r, 20))
  return written()
}

// What was written since `since`, once a line written now has arrived:
// the notes of the calls before it are written before it.
async function stderrSettled(since: number): Promise<string> {
  const mark = `-- mark ${Math.random()} --`
  await ewrite(mark)
  const text = await stderrSoon(new RegExp(mark), since)
  return text.slice(0, text.indexOf(mark))
}

describe('searching and paging', () => {
  let s: TestStores
  beforeAll(async () => {
    s = await openTestStores()
    const recipes = [
      newRecipe('Garlic Chicken', [
        ['chicken', 1, 'lb'],
        ['garlic', 3, 'clove'],
        ['green beans', 2, 'cup'],
      ]),
      newRecipe('Chicken Noodle Soup', [
        ['chicken thigh', 1, 'lb'],
        ['egg noodles', 8, 'oz'],
      ]),
      newRecipe('Beef Tacos', [
        ['ground beef', 1, 'lb'],
        ['green onion', 2, 'item'],
        ['black beans', 1, 'cup'],
      ]),
      newRecipe('Chickpea Curry', [
        ['chickpeas', 1, 'cup'],
        ['garlic', 2, 'clove'],
      ]),
      newRecipe('Lentil Stew', [['lentils', 1, 'cup']], { description: 'A hearty stew.' }),
    ]
    for (const r of recipes) await s.recipes.add(r)
  })

  it.each([
    ['chicken', ['Chicken Noodle Soup', 'Garlic Chicken']],
    ['chick', ['Chicken Noodle Soup', 'Chickpea Curry', 'Garlic Chicken']],
    ['garlic chicken', ['Garlic Chicken']],
    ['"green beans"', ['Beef Tacos', 'Garlic Chicken']],
    ['hearty', ['Lentil Stew']],
    ['quinoa', []],
  ])('%s', async (text, expected) => {
    const list = await s.recipes.reset(tokenizeSearchQuery(text))
    expect([...names(list)].sort()).toEqual(expected)
  })

  it('matches words only when the prefix mark is off', async () => {
    expect(names(await s.recipes.reset(tokenizeSearchQuery('chick', false)))).toEqual([])
  })

  it.each([
    ['green-beans', /no such column: beans/],
    ['chicken.', /fts5: syntax error near "\."/],
    [`'a"b`, /unterminated string/],
    ['('.repeat(100) + 'x', /fts5: parser stack overflow/],
    ['a\u0000b', /\S/],
  ])('fails an unreadable query %j with the database text, the list left empty', async (text, reason) => {
    await expect(s.recipes.reset(tokenizeSearchQuery(text))).rejects.toThrow(reason)
    expect(s.recipes.recipes).toEqual([])
    await expect(s.recipes.fetchNext()).rejects.toThrow(reason)
    expect(names(await s.recipes.reset(tokenizeSearchQuery('garlic chicken')))).toEqual(['Garlic Chicken'])
  })

  it('lists everything by name without terms, page after page, with no repeats after a missing recipe', async () => {
    const db = s.connections.primary!
    // An index row whose recipe is gone, sorted first.
    await db.execute('INSERT INTO recipes_index VALUES (?, ?, ?, ?, ?)', [424242, 0, 'Aaa Vanished', '', ''])
    const all = (await db.fetch('SELECT name FROM recipes ORDER BY name')).map((r) => r.name)
    await s.recipes.reset([], 2)
    expect(names(s.recipes.recipes)).toEqual(all.slice(0, 1))
    for (let page = 0; page < all.length && s.recipes.recipes.length < all.length; page++) await s.recipes.fetchNext(2)
    expect(names(s.recipes.recipes)).toEqual(all)
    await db.execute('DELETE FROM recipes_index WHERE idrecipe = ?', [424242])
  })

  it('appends pages asked for together in call order', async () => {
    const all = (await s.recipes.reset([], 100)).map(key)
    await s.recipes.reset([], 2)
    await Promise.all([s.recipes.fetchNext(1), s.recipes.fetchNext(2)])
    expect(s.recipes.recipes.map(key)).toEqual(all.slice(0, 5))
  })

  it('drops a page for the old terms that arrives after a reset', async () => {
    await s.recipes.reset(tokenizeSearchQuery('chicken'), 1)
    // Hold the answer of the next chicken page until the new terms are listed.
    const held: (() => void)[] = []
    const host = headless.host
    let holding = true
    setTransport({
      send: (cmd, args) => {
        const answer = host.send(cmd, args)
        // The chicken search's next page is the first read of a hit list from here on.
        if (!holding || !/catalog_hits\S* AS h/.test(String((args as { sql?: string }).sql))) return answer
        holding = false
        return answer.then((value) => new Promise((resolve) => held.push(() => resolve(value))))
      },
      onEvent: () => undefined,
    })
    try {
      const late = s.recipes.fetchNext(2)
      while (held.length === 0) await new Promise((r) => setTimeout(r, 5))
      await s.recipes.reset(tokenizeSearchQuery('beef'), 5)
      held[0]()
      await late
    } finally {
      setTransport(host)
    }
    expect(names(s.recipes.recipes)).toEqual(['Beef Tacos'])
    expect(s.recipes.state.terms).toEqual(['beef*'])
  })

  it('returns the listed record itself from getRecipe', async () => {
    const [first] = await s.recipes.reset(tokenizeSearchQuery('lentil'))
    expect(await s.recipes.getRecipe(first.iddatabase, first.idrecipe)).toBe(first)
  })

  it('keeps an amount in a word the unit table lacks; a blank word loses its amount and the page goes on', async () => {
    const odd = newRecipe('Odd Units Pie', [
      ['flour', 2, 'cup'],
      ['cilantro', 1, 'item'],
      ['nutmeg', 1, 'item'],
    ])
    odd.ingredients[1].unit = 'bunch'
    odd.ingredients[1].amount = new Amount(new Fraction(1, 4), 'bunch')
    odd.ingredients[2].unit = ' '
    await s.recipes.add(odd)
    const [pie] = await s.recipes.reset(tokenizeSearchQuery('odd units'))
    expect(pie.ingredients.map((i) => [i.name, i.amount?.toString(), i.unit])).toEqual([
      ['flour', '2 cup', 'cup'],
      ['cilantro', '1/4 bunch', 'bunch'],
      ['nutmeg', undefined, ' '],
    ])
    expect(await stderrSoon(/nutmeg/)).toMatch(/nutmeg.*' '/)
    // Read again, the same unit of the same recipe is not noted again.
    const since = headless.host.stderr.length
    await s.recipes.reset(tokenizeSearchQuery('odd units'))
    await s.recipes.reset([], 100)
    expect(await stderrSettled(since)).not.toMatch(/nutmeg/)
  })
})

describe('the indexes made on first use', () => {
  it('are made where missing, and the log their build wrote is emptied, so a start after a kill does not read it again', async () => {
    const s = await openTestStores()
    for (let i = 0; i < 20; i++) await s.recipes.add(newRecipe(`Soup ${i}`, [['water', 1, 'cup']]))
    const log = join(s.folder, 'main.db-wal')
    expect(statSync(log).size).toBeGreaterThan(0)
    await s.recipes.prepareIndexes()
    expect(statSync(log).size).toBe(0)
    const indexes = await s.connections
      .requirePrimary()
      .fetch("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE '%by%' ORDER BY name")
    expect(indexes.map((r) => r.name)).toEqual([
      'recipe_ingredients_by_recipe',
      'recipe_steps_by_recipe',
      'recipe_tips_by_recipe',
      'recipe_tools_by_recipe',
      'recipes_index_by_name',
    ])
    expect(names(await s.recipes.reset([], 3))).toEqual(['Soup 0', 'Soup 1', 'Soup 10'])
  })
})

describe('several databases', () => {
  let s: TestStores
  beforeAll(async () => {
    s = await openTestStores()
    for (const name of ['Garlic Butter Shrimp', 'Roast Garlic Soup', 'Plain Rice'])
      await s.recipes.add(newRecipe(name, [[name.split(' ')[0].toLowerCase(), 1, 'item']]))
    for (const seed of [1, 2]) {
      const path = join(s.folder, `bundle-${seed}.db`)
      await generateRecipeDatabase(path, { recipes: 40, seed })
      await s.registry.register({ name: `bundle ${seed}`, description: 'generated', relative_path: path })
    }
  })

  it('interleaves recipes of every database in the order of the index', async () => {
    const db = s.connections.primary!
    for (const [terms, where, order] of [
      [tokenizeSearchQuery('garlic'), "WHERE recipes_index MATCH 'garlic*'", 'rank'],
      [[], '', 'name ASC'],
    ] as const) {
      const expected = await db.fetch(
        `SELECT idrecipe, iddatabase FROM recipes_index ${where} ORDER BY ${order} LIMIT 24`,
      )
      const list = await s.recipes.reset([...terms], 24)
      expect(list.map(key)).toEqual(expected.map((r) => `${r.iddatabase}.${r.idrecipe}`))
      expect(new Set(list.map((r) => r.iddatabase)).size).toBe(3)
    }
  })

  it('reads each recipe from its own database', async () => {
    const list = await s.recipes.reset(tokenizeSearchQuery('garlic'), 24)
    for (const recipe of list.filter((r) => r.iddatabase !== 0).slice(0, 4)) {
      const row = s.registry.secondaries.get(recipe.iddatabase)!
      const own = await (
        await s.connections.connectSecondary(row)
      ).fetch('SELECT name FROM recipes WHERE idrecipe = ?', [recipe.idrecipe])
      expect(own).toEqual([{ name: recipe.name }])
      expect(recipe.steps.length).toBeGreaterThan(0)
    }
    const fresh = new RecipesStoreClass(s.connections, s.registry)
    await expect(fresh.getRecipe(99, 1)).rejects.toThrow('no db specified in connectSecondary()')
  })
})
