// Catalogue pages against the plain statements they stand for: every recipe
// by name, or the hits of the terms by rank, ties by rowid, read with LIMIT
// and OFFSET. Names and ranks repeat a lot, over three databases.
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { generateRecipeDatabase } from '../../testing/recipeDatabases'
import { useHeadless } from '../../testing/useHeadless'
import type { Recipe } from './index'
import { sqliteStr, tokenizeSearchQuery } from '../search'
import { newRecipe, openTestStores, type TestStores } from '../storeFixture'

useHeadless()

// Index rows whose recipe does not exist: they take a place in the order but leave the page.
const MISSING = 900000

const key = (r: { iddatabase?: unknown; idrecipe?: unknown }) => `${r.iddatabase}.${r.idrecipe}`

describe('catalogue pages', () => {
  let s: TestStores
  beforeAll(async () => {
    s = await openTestStores()
    for (const [i, name] of ['Stew 1', 'Stew 0', 'Apple Tart', 'Stew 1', 'stew 1', 'Stew 0'].entries()) {
      await s.recipes.add(newRecipe(name, [], { subtitle: i % 2 ? 'chicken soup' : 'chicken' }))
    }
    for (const seed of [1, 2]) {
      const path = join(s.folder, `bundle-${seed}.db`)
      await generateRecipeDatabase(path, { recipes: 60, seed })
      // Few names and texts, so that names and ranks tie across and within the databases.
      execFileSync('sqlite3', [
        path,
        `DELETE FROM recipe_tips; DELETE FROM recipe_steps; DELETE FROM recipe_ingredients;
         UPDATE recipes SET name = 'Stew ' || (idrecipe % 3), subtitle = 'chicken soup',
           description = CASE WHEN idrecipe % 4 = 0 THEN 'chicken chicken' ELSE 'soup' END;`,
      ])
      await s.registry.register({ name: `bundle ${seed}`, description: 'generated', relative_path: path })
    }
    const db = s.connections.primary!
    // Names that are not texts, and a text in the bridge's byte form, each tied with a recipe's.
    await db.execute(
      `INSERT INTO recipes_index VALUES (${MISSING}, 0, NULL, 'chicken', ''), (${MISSING + 1}, 0, NULL, 'chicken', ''),
         (${MISSING + 2}, 0, 42, 'chicken', ''), (${MISSING + 3}, 0, X'00ff', 'chicken soup', ''),
         (${MISSING + 4}, 0, '__tpd_base64__:AQID', 'soup', ''), (${MISSING + 5}, 0, 'Stew 1', 'chicken soup', '')`,
    )
  })

  // The statement's first `rows` rows (all without a limit), less those whose recipe is missing.
  async function expected(terms: string[], rows?: number): Promise<string[]> {
    const where = terms.length > 0 ? `WHERE recipes_index MATCH ${sqliteStr(terms.join(' AND '))}` : ''
    const order = terms.length > 0 ? 'rank, rowid' : 'name ASC, rowid'
    const limit = rows === undefined ? '' : `LIMIT ${rows}`
    const found = await s.connections.primary!.fetch(
      `SELECT idrecipe, iddatabase FROM recipes_index ${where} ORDER BY ${order} ${limit}`,
    )
    return found.filter((r) => Number(r.idrecipe) < MISSING).map(key)
  }

  it.each([
    ['', 1],
    ['', 7],
    ['', 24],
    ['chicken', 5],
    ['soup', 24],
    ['"chicken soup" stew', 3],
    ['nothing', 5],
  ])('%j in pages of %i: the rows and order of the statement, page after page', async (text, n) => {
    const terms = text ? tokenizeSearchQuery(text) : []
    const all = await expected(terms)
    let list: readonly Recipe[] = await s.recipes.reset(terms, n)
    let pages = 1
    expect(list.map(key)).toEqual(await expected(terms, n))
    while (list.length < all.length && pages < 200) {
      list = await s.recipes.fetchNext(n)
      pages++
      if (pages % 3 === 0) expect(list.map(key)).toEqual(await expected(terms, n * pages))
    }
    expect(list.map(key)).toEqual(all)
    expect(await s.recipes.fetchNext(n)).toEqual(list)
    if (text !== 'nothing') expect(new Set(list.map((r) => r.iddatabase))).toEqual(new Set([0, 1, 2]))
  })

  it('keeps the name index in the main database only and drops the hit list at the next reset', async () => {
    const db = s.connections.primary!
    const hitLists = async () =>
      (await db.fetch("SELECT name FROM temp.sqlite_master WHERE name LIKE 'catalog_hits%'")).length
    await s.recipes.reset(tokenizeSearchQuery('chicken'), 5)
    await s.recipes.fetchNext(5)
    expect(await hitLists()).toBe(1)
    await s.recipes.reset([], 5)
    expect(await hitLists()).toBe(0)
    expect(await db.fetch("SELECT tbl_name FROM sqlite_master WHERE name = 'recipes_index_by_name'")).toEqual([
      { tbl_name: 'recipes_index_content' },
    ])
    const secondary = await s.connections.connectSecondary(s.registry.secondaries.get(1))
    expect(await secondary.fetch("SELECT name FROM sqlite_master WHERE name = 'recipes_index_by_name'")).toEqual([])
  })

  it('a search again for the same terms after a registration lists the new hits on its further pages', async () => {
    const terms = tokenizeSearchQuery('chicken')
    await s.recipes.reset(terms, 5)
    await s.recipes.fetchNext(5)
    const path = join(s.folder, 'bundle-again.db')
    await generateRecipeDatabase(path, { recipes: 40, seed: 4 })
    execFileSync('sqlite3', [path, "UPDATE recipes SET subtitle = 'chicken chicken chicken', description = 'chicken'"])
    await s.registry.register({ name: 'bundle again', description: 'generated', relative_path: path })
    await s.recipes.reset(terms, 5)
    const list = await s.recipes.fetchNext(1000)
    expect(list.map(key)).toEqual(await expected(terms))
  })

  it.each<[string, () => Promise<unknown>]>([
    ['an added recipe', () => s.recipes.add(newRecipe('Chicken first', [], { subtitle: 'chicken chicken chicken' }))],
    ['a removed recipe', async () => s.recipes.remove((await s.recipes.findRecipeByName('Chicken first'))!)],
  ])('a further page after %s: the rows of the statement at its offset', async (_, change) => {
    const terms = tokenizeSearchQuery('chicken')
    await s.recipes.reset(terms, 5)
    const shown = (await s.recipes.fetchNext(5)).length
    await change()
    const list = await s.recipes.fetchNext(5)
    // Two pages of five index rows read: the third begins at the statement's eleventh row.
    const rows = await s.connections.primary!.fetch(
      `SELECT idrecipe, iddatabase FROM recipes_index WHERE recipes_index MATCH 'chicken' ORDER BY rank, rowid LIMIT 5 OFFSET 10`,
    )
    expect(list.slice(shown).map(key)).toEqual(rows.filter((r) => Number(r.idrecipe) < MISSING).map(key))
  })

  it('a first page read ahead leaves the hit list of the search being listed', async () => {
    const terms = tokenizeSearchQuery('chicken')
    await s.recipes.reset(terms, 5)
    await s.recipes.readFirstPageAhead(7)
    expect((await s.recipes.fetchNext(5)).map(key)).toEqual(await expected(terms, 10))
  })

  it('a first page read ahead while a recipe is being added is read again for the reset after it', async () => {
    const adding = s.recipes.add(newRecipe('Aab during'))
    await s.recipes.readFirstPageAhead(7)
    await adding
    const list = await s.recipes.reset([], 7)
    expect(list.map((r) => r.name)).toContain('Aab during')
    expect(list.map(key)).toEqual(await expected([], 7))
  })

  // What comes between a first page read ahead and the reset, and whether the reset may show it.
  it.each<[string, number, string, (() => Promise<unknown>) | undefined, boolean]>([
    ['nothing', 7, '', undefined, true],
    ['a larger page asked for', 5, '', undefined, false],
    ['terms asked for', 7, 'chicken', undefined, false],
    ['a recipe added', 7, '', () => s.recipes.add(newRecipe('Aaa first')), false],
    ['a recipe removed', 7, '', async () => s.recipes.remove((await s.recipes.findRecipeByName('Aaa first'))!), false],
    [
      'a database registered',
      7,
      '',
      async () => {
        const path = join(s.folder, 'bundle-3.db')
        await generateRecipeDatabase(path, { recipes: 30, seed: 3 })
        execFileSync('sqlite3', [path, "UPDATE recipes SET name = 'A ' || idrecipe"])
        await s.registry.register({ name: 'bundle 3', description: 'generated', relative_path: path })
      },
      false,
    ],
  ])('a first page read ahead, then %s: the rows of the statement', async (_, aheadSize, text, between, taken) => {
    await s.recipes.readFirstPageAhead(aheadSize)
    await between?.()
    const db = s.connections.primary!
    const fetch = vi.spyOn(db, 'fetch')
    const terms = text ? tokenizeSearchQuery(text) : []
    const list = await s.recipes.reset(terms, 7)
    const indexReads = fetch.mock.calls.filter(([sql]) => /recipes_index/.test(sql)).length
    fetch.mockRestore()
    expect(list.map(key)).toEqual(await expected(terms, 7))
    expect(indexReads === 0).toBe(taken)
  })
})
