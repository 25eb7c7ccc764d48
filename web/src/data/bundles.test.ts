import { afterEach, describe, expect, it } from 'vitest'
import {
  DEFAULT_BUNDLE_HOST,
  RecipeBundlesStoreClass,
  databaseFileName,
  downloadFileName,
  generateSlug,
  getBundles,
  type Bundle,
} from './bundles'

const page = globalThis as { NODE_ENV?: string; LADLEWISE_BUNDLE_HOST?: unknown }
afterEach(() => {
  delete page.NODE_ENV
  delete page.LADLEWISE_BUNDLE_HOST
})

describe('names of a bundle', () => {
  it.each([
    ['Plated (Test)', 'plated-test'],
    ['Plated', 'plated'],
    ['myBundleName', 'my-bundle-name'],
    ['aBCd', 'a-bcd'],
    ['one - two', 'one---two'],
    ['tab\tand  spaces\n', 'tab-and-spaces-'],
    ['Crème brûlée & co.', 'crme-brle--co'],
    ['snake_case-ok', 'snake_case-ok'],
    ['(!?)', ''],
  ])('generateSlug(%j) is %j', (text, slug) => {
    expect(generateSlug(text)).toBe(slug)
  })

  it.each([
    ['https://h.example/s/abc/plated.db.zip?raw=1', 'Plated', 'plated.zip', 'plated.db'],
    [
      'https://h.example/scl/fi/id/plated-test.db.zip?rlkey=k&raw=1',
      'Plated (Test)',
      'plated-test.zip',
      'plated-test.db',
    ],
    ['https://h.example/s/abc/recipes', 'Plain', 'plain.db', 'plain.db'],
    ['https://h.example/s/abc/recipes.', 'Plain', 'plain.db', 'plain.db'],
    ['https://h.example/s/a.b/recipes?name=x.zip', 'Plain', 'plain.db', 'plain.db'],
    ['https://h.example/s/abc/archive.sqlite', 'Plain', 'plain.sqlite', 'plain.sqlite'],
    ['https://h.example/files/x.zip#frag.db', '(!)', '.zip', '.db'],
  ])('%s named %j downloads to %s, its database %s', (uri, name, file, database) => {
    expect(downloadFileName({ name, authoritativeUri: uri })).toBe(file)
    expect(databaseFileName(file)).toBe(database)
  })
})

describe('the built-in catalogue', () => {
  it('holds the normal bundle, or in a test start only the test bundle, under the host the page was given', () => {
    const [normal] = getBundles()
    expect(normal.name).toBe('Plated')
    expect(normal.authoritativeUri).toBe(`${DEFAULT_BUNDLE_HOST}/s/c3nuq5rtz7mdy0a/plated.db.zip?raw=1`)
    expect(Object.isFrozen(normal)).toBe(true)

    page.NODE_ENV = 'test'
    page.LADLEWISE_BUNDLE_HOST = 'http://127.0.0.1:8123/'
    const catalogue = getBundles()
    expect(catalogue.map((b) => b.name)).toEqual(['Plated (Test)'])
    expect(catalogue[0].authoritativeUri).toBe(
      'http://127.0.0.1:8123/scl/fi/w4tq8mzr2ha6vcj0nxe5s/plated-test.db.zip?rlkey=q7mwd2kvl9rt4nzb8hc3xgpy5&raw=1',
    )
    expect(catalogue[0].thumbnailImageUri).toBe(
      'http://127.0.0.1:8123/s/r7mgeb2yd5tnhq0/plated-meal-kit-e1551284595675-600x300.jpeg?raw=1',
    )
    expect(downloadFileName(catalogue[0])).toBe('plated-test.zip')
  })
})

describe('catalogue search', () => {
  const entry = (name: string, description: string, author?: string): Bundle => ({
    name,
    description,
    authoritativeUri: `https://h.example/${name}.zip`,
    thumbnailImageUri: '',
    thumbnailAlt: '',
    author,
  })
  const catalogue = [
    entry('Plated', 'Recipes from the now defunct Plated meal kit service.'),
    entry('Soups', 'Warm bowls', 'Ana (a.k.a. *chef*)'),
    entry('Breads', 'Loaves and rolls'),
  ]

  it.each([
    [[], ['Plated', 'Soups', 'Breads']],
    [['plated'], []],
    [['Plated'], ['Plated']],
    [['defunct'], ['Plated']],
    [['*chef*'], ['Soups']],
    [['a.k.a'], ['Soups']],
    [
      ['and rolls', 'bowls'],
      ['Soups', 'Breads'],
    ],
    [['.*'], []],
  ])('terms %j find %j in catalogue order', async (terms, names) => {
    const store = new RecipeBundlesStoreClass(catalogue)
    await store.reset(terms)
    expect(store.state.allMatchingBundles.map((b) => b.name)).toEqual(names)
  })

  it('pages through the matches and finds an entry by its exact address', async () => {
    const store = new RecipeBundlesStoreClass(catalogue)
    await store.reset()
    await store.fetchNext(2)
    expect(store.bundles.map((b) => b.name)).toEqual(['Plated', 'Soups'])
    await store.fetchNext(5)
    expect(store.bundles.map((b) => b.name)).toEqual(['Plated', 'Soups', 'Breads'])
    await store.reset(['Loaves'])
    expect(store.bundles).toEqual([])
    await store.fetchNext()
    expect(store.bundles.map((b) => b.name)).toEqual(['Breads'])
    expect((await store.getBundleByAuthoritativeUri('https://h.example/Soups.zip'))?.name).toBe('Soups')
    expect(await store.getBundleByAuthoritativeUri('https://h.example/soups.zip')).toBeUndefined()
  })
})
