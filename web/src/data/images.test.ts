import { resolveObjectURL } from 'node:buffer'
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { beforeAll, describe, expect, test } from 'vitest'
import { countCommands } from '../testing/commandCounts'
import { FIXTURE_PICTURES, generateRecipeDatabase } from '../testing/recipeDatabases'
import { useHeadless } from '../testing/useHeadless'
import { ConnectionsClass, PathProviderClass } from './connections'
import { DEFAULT_SIZE, Images } from './images'

const headless = useHeadless()
const folder = mkdtempSync(join(tmpdir(), 'lw-images-'))
const PICTURES = 130
let connections: ConnectionsClass

async function bytesAt(url: string | undefined): Promise<Uint8Array | undefined> {
  const blob = url ? resolveObjectURL(url) : undefined
  return blob ? new Uint8Array(await blob.arrayBuffer()) : undefined
}

beforeAll(async () => {
  // Generated files carry the whole schema, so one serves as the main database.
  const main = join(folder, 'main.db')
  await generateRecipeDatabase(main, { recipes: 2, pictures: PICTURES })
  await generateRecipeDatabase(join(folder, 'second.db'), { recipes: 1, pictures: 3, seed: 2 })
  const paths = new PathProviderClass()
  paths.databaseName = main
  connections = new ConnectionsClass(paths)
  await connections.connectPrimary()
})

describe('picture cache', () => {
  test('a picture becomes a URL of its JPEG bytes; an unknown one gives none', async () => {
    const images = new Images(connections)
    const url = await images.getImageUrl(0, 2)
    expect(await bytesAt(url)).toEqual(FIXTURE_PICTURES[1].data)
    const blob = resolveObjectURL(url!)
    expect(blob?.type).toBe('image/jpeg')
    expect(await images.getImageUrl(0, 9999)).toBeUndefined()
    const [row, missing] = await images.fetch(0, 3, 9999)
    expect(row).toMatchObject({ idimage: 3, iddatabase: 0, kind: 2, width: 12, height: 16 })
    expect(missing).toBeUndefined()
  })

  test('the 101st picture evicts the least recently used one and revokes its URL', async () => {
    const images = new Images(connections)
    expect(images.size).toBe(DEFAULT_SIZE)
    const urls = new Map<number, string>()
    for (let id = 1; id <= DEFAULT_SIZE; id++) urls.set(id, (await images.getImageUrl(0, id))!)
    // Picture 1 is used again, so picture 2 is now the least recently used.
    const counts = countCommands(headless.host)
    expect(await images.getImageUrl(0, 1)).toBe(urls.get(1))
    expect(counts.get('plugin:database|fetch')).toBeUndefined()

    await images.getImageUrl(0, DEFAULT_SIZE + 1)
    expect(images.lruCache.size).toBe(DEFAULT_SIZE)
    expect(images.lruCache.has('0.2')).toBe(false)
    expect(resolveObjectURL(urls.get(2)!)).toBeUndefined()
    expect(await bytesAt(urls.get(1))).toEqual(FIXTURE_PICTURES[0].data)
    expect(await bytesAt(urls.get(3))).toEqual(FIXTURE_PICTURES[2].data)

    // Read again, it comes back with a new, valid URL.
    const again = await images.getImageUrl(0, 2)
    expect(again).not.toBe(urls.get(2))
    expect(await bytesAt(again)).toEqual(FIXTURE_PICTURES[1].data)
    expect(counts.get('plugin:database|fetch')).toBe(2)
  })

  test('a URL a view shows outlives its eviction until the last view lets it go', async () => {
    const images = new Images(connections, 2)
    const shown = (await images.getImageUrl(0, 1))!
    images.hold(shown)
    images.hold(shown)
    await images.getImageUrl(0, 2)
    await images.getImageUrl(0, 3)
    expect(images.lruCache.has('0.1')).toBe(false)
    expect(await bytesAt(shown)).toEqual(FIXTURE_PICTURES[0].data)
    images.release(shown)
    expect(await bytesAt(shown)).toEqual(FIXTURE_PICTURES[0].data)
    images.release(shown)
    expect(resolveObjectURL(shown)).toBeUndefined()
    // Released while still cached, it stays until its own eviction.
    const two = (await images.getImageUrl(0, 2))!
    images.hold(two)
    images.release(two)
    expect(await bytesAt(two)).toEqual(FIXTURE_PICTURES[1].data)
  })

  test('pictures are keyed by database; a database not yet opened gives none', async () => {
    const images = new Images(connections)
    const row = {
      iddatabase: 5,
      name: 'second',
      description: null,
      relative_path: join(folder, 'second.db'),
      bundle_authoritative_uri: null,
    }
    expect(await images.getImageUrl(5, 1)).toBeUndefined()
    await connections.connectSecondary(row)
    const [fromSecond] = await images.fetch(5, 1)
    const [fromMain] = await images.fetch(0, 1)
    expect(fromSecond).toMatchObject({ iddatabase: 5, idimage: 1 })
    expect(fromMain).toMatchObject({ iddatabase: 0, idimage: 1 })
    expect([...images.lruCache.keys()]).toEqual(['5.1', '0.1'])
  })
})
