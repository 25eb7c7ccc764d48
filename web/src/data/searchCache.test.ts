// The search cache's pages against the full-text statement they stand for, on
// generated databases whose recipes tie in rank across rowids and databases:
// the same rows in the same order at every offset, after registrations, an
// added and a removed recipe, an unregistered database, and a change the
// cache did not see.
import { execFileSync } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'
import { generateRecipeDatabase } from '../testing/recipeDatabases'
import { useHeadless } from '../testing/useHeadless'
import { CACHED_MIN_HITS, cachedPrefix, searchCacheOf } from './searchCache'
import { sqliteStr, tokenizeSearchQuery } from './search'
import { newRecipe, openTestStores, type TestStores } from './storeFixture'

useHeadless()

const key = (r: { iddatabase?: unknown; idrecipe?: unknown }) => `${r.iddatabase}.${r.idrecipe}`
const PREFIXES = ['c', 'ch', 's', 'sa', '1']
const OFFSETS = [0, 24, 960]

describe('search cache', () => {
  let s: TestStores
  beforeAll(async () => {
    s = await openTestStores()
    // Small steps: each group's rows lie in several chunks, as at a million recipes.
    searchCacheOf(s.connections.primary!).stepRows = 300
    for (const seed of [1, 2]) {
      const path = join(s.folder, `bundle-${seed}.db`)
      await generateRecipeDatabase(path, { recipes: 1400, seed })
      // Half the recipes short texts from few words: many rows share a score, within and across
      // the databases; the rest long generated ones, where more hits weigh against more words.
      execFileSync('sqlite3', [
        path,
        `DELETE FROM recipe_tips WHERE idrecipe % 2 = 0; DELETE FROM recipe_steps WHERE idrecipe % 2 = 0;
         DELETE FROM recipe_ingredients WHERE idrecipe % 2 = 0;
         UPDATE recipes SET name = 'Stew ' || (idrecipe % 3), subtitle = substr('chicken salt sauce corn chive', 1, 5 + idrecipe % 25),
           description = CASE WHEN idrecipe % 4 = 0 THEN 'chicken chicken cheese' ELSE 'soup' END WHERE idrecipe % 2 = 0;`,
      ])
      await s.registry.register({ name: `bundle ${seed}`, description: 'generated', relative_path: path })
    }
  }, 120000)

  async function ranked(prefix: string, n: number, offset: number, leftOut: number[] = []) {
    const usable = leftOut.length ? ` AND iddatabase NOT IN (${leftOut.join(', ')})` : ''
    return s.connections.primary!.fetch(
      `SELECT idrecipe, iddatabase, rank FROM recipes_index WHERE recipes_index MATCH ${sqliteStr(`${prefix}*`)}${usable} ` +
        `ORDER BY rank, rowid LIMIT ${n} OFFSET ${offset}`,
    )
  }
  const statement = async (prefix: string, n: number, offset: number) => (await ranked(prefix, n, offset)).map(key)

  // Every prefix at every offset, from the cache, equal to the statement's rows, and each
  // row's score equal to its rank to the last bit.
  async function comparePages(leftOut: number[] = []): Promise<void> {
    const cache = searchCacheOf(s.connections.primary!)
    // The steps that follow a change of the index have caught up.
    await cache.build()
    for (const prefix of PREFIXES)
      for (const offset of OFFSETS) {
        const page = await cache.page(prefix, 24, offset, leftOut)
        // The first page ranks in its own statement, the later ones read the ranking it kept.
        await cache.ranking
        expect(page, `${prefix} at ${offset}`).toBeDefined()
        const rows = await ranked(prefix, 24, offset, leftOut)
        expect(
          page!.map((r) => [key(r), r.score]),
          `${prefix} at ${offset}`,
        ).toEqual(rows.map((r) => [key(r), r.rank]))
      }
  }

  it('answers with the rows and order of the statement, scores tied across rowids', async () => {
    const db = s.connections.primary!
    const [{ hits, scores }] = await db.fetch<{ hits: number; scores: number }>(
      "SELECT count(*) AS hits, count(DISTINCT rank) AS scores FROM recipes_index WHERE recipes_index MATCH 'c*'",
    )
    expect(hits).toBeGreaterThan(CACHED_MIN_HITS)
    expect(scores).toBeLessThan(hits / 4)
    await comparePages()
    // Databases set apart are left out of the page as the statement leaves them out.
    await comparePages([1])
  })

  it('grows with an added recipe and is built again after a removed one', async () => {
    const cache = searchCacheOf(s.connections.primary!)
    // Ranked before the change, read after it: ranked again for the index as it is.
    expect(await cache.page('c', 24, 0, [])).toBeDefined()
    await s.recipes.add(newRecipe('Chicken chive crumble', [['corn'], ['salt']], { subtitle: 'cheese sauce' }))
    await cache.build()
    expect((await cache.page('c', 24, 24, []))?.map((r) => [key(r), r.score])).toEqual(
      (await ranked('c', 24, 24)).map((r) => [key(r), r.rank]),
    )
    await comparePages()
    const id = (await s.recipes.findRecipeByName('Chicken chive crumble'))!
    await s.recipes.remove(id)
    expect(await cache.page('c', 24, 0, [])).toBeUndefined()
    await cache.build()
    await comparePages()
  })

  it('is mended for an unregistered database and built again after a change it did not see', async () => {
    const db = s.connections.primary!
    const cache = searchCacheOf(db)
    const path = join(s.folder, 'bundle-3.db')
    await generateRecipeDatabase(path, { recipes: 300, seed: 3 })
    const first = 'SELECT min(rowid) AS id FROM search_cache.search_groups WHERE part = 1'
    const [before] = await db.fetch(first)
    await s.registry.register({ name: 'bundle 3', description: 'generated', relative_path: path })
    await comparePages()
    // It went on from the groups it held: those of the first bundle were not made again.
    expect(await db.fetch(first)).toEqual([before])
    await s.registry.unregister(s.registry.secondaries.get(3)!)
    await comparePages()
    // Registered again, its rows take the rowids it left: the build's step starts where its last one did.
    await s.registry.register({ name: 'bundle 3', description: 'generated', relative_path: path })
    await comparePages()
    await s.registry.unregister(s.registry.secondaries.get(4)!)
    await comparePages()
    await db.execute("INSERT INTO recipes_index VALUES (77, 0, 'Corn chowder', 'corn corn corn', 'corn')")
    expect(await cache.page('c', 24, 0, [])).toBeUndefined()
    await cache.build()
    await comparePages()
    await db.execute('DELETE FROM recipes_index WHERE idrecipe = 77 AND iddatabase = 0')
    await cache.build()
  })

  it('a search of the store reads its pages from the cache', async () => {
    const db = s.connections.primary!
    for (const text of ['c', 'CH']) {
      const terms = tokenizeSearchQuery(text)
      expect(cachedPrefix(terms)).toBe(text.toLowerCase())
      let list = await s.recipes.reset(terms, 24)
      for (let page = 1; page < 3; page++) list = await s.recipes.fetchNext(24)
      expect(list.map(key)).toEqual(await statement(text.toLowerCase(), 72, 0))
    }
    // No hit list was made for them: every page came from the cache.
    expect(await db.fetch("SELECT name FROM temp.sqlite_master WHERE name LIKE 'catalog_hits%'")).toEqual([])
    expect(cachedPrefix(tokenizeSearchQuery('chi'))).toBeUndefined()
    expect(cachedPrefix(tokenizeSearchQuery('c h'))).toBeUndefined()
    expect(cachedPrefix(['c'])).toBeUndefined()
  })

  it('a damaged cache file is made anew, and a main database opened again finds its cache', async () => {
    const [{ file }] = await s.connections.primary!.fetch<{ file: string }>(
      "SELECT file FROM pragma_database_list WHERE name = 'main'",
    )
    await s.connections.disconnectPrimary()
    writeFileSync(`${file}-search`, 'not a database, '.repeat(1000))
    const again = await openTestStores(file)
    const cache = searchCacheOf(again.connections.primary!)
    cache.stepRows = 300
    expect(await cache.page('c', 24, 0, [])).toBeUndefined()
    await cache.build()
    s = again
    await comparePages()
  })

  it('a cache file of another format is built anew, though it holds the index stamp', async () => {
    const db = s.connections.primary!
    const [{ file }] = await db.fetch<{ file: string }>("SELECT file FROM pragma_database_list WHERE name = 'main'")
    await searchCacheOf(db).build()
    // Read as the current format, its counts would shift every page.
    await db.execute(
      'UPDATE search_cache.search_meta SET format = format - 1; ' +
        'UPDATE search_cache.search_counts SET n = n + 1; UPDATE search_cache.search_totals SET n = n + 1',
    )
    await s.connections.disconnectPrimary()
    s = await openTestStores(file)
    searchCacheOf(s.connections.primary!).stepRows = 300
    await comparePages()
  })
})
