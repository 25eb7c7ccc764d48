import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { expect, test } from 'vitest'
import { useHeadless } from '../testing/useHeadless'
import { ConnectionsClass, PathProviderClass } from './connections'
import { SimpleObjectsStore } from './simpleObjects'

useHeadless()

test('objects are stored whole under their id, replaced by a later put, and checked when read', async () => {
  const paths = new PathProviderClass()
  paths.databaseName = join(mkdtempSync(join(tmpdir(), 'lw-objects-')), 'main.db')
  const connections = new ConnectionsClass(paths)
  await connections.connectPrimary()
  const store = new SimpleObjectsStore(connections)

  expect(await store.get('mealplan')).toBeNull()
  await store.put({ idobject: 'mealplan', chosenRecipes: [{ iddatabase: 0, idrecipe: 3, quantity: 2 }] })
  await store.put({ idobject: 'mealplan', chosenRecipes: [] })
  expect(await store.get('mealplan')).toEqual({ idobject: 'mealplan', chosenRecipes: [] })
  const [row] = await connections.primary!.fetch("SELECT json_data FROM simple_objects WHERE idobject = 'mealplan'")
  expect(row.json_data).toBe('{"idobject":"mealplan","chosenRecipes":[]}')

  // The id read is the one asked for, whatever the text says.
  await connections.primary!.execute(`INSERT INTO simple_objects VALUES ('renamed', '{"idobject":"other","a":1}')`)
  expect(await store.get('renamed')).toEqual({ idobject: 'renamed', a: 1 })

  for (const [id, text] of [
    ['null', 'null'],
    ['number', '42'],
    ['text', '"plan"'],
    ['broken', '{"a":'],
    ['empty', null],
  ]) {
    await connections.primary!.execute('INSERT INTO simple_objects VALUES (?, ?)', [id, text])
    await expect(store.get(id!)).rejects.toThrow(`Invalid JSON for simple object with ID ${id}.`)
  }
})
