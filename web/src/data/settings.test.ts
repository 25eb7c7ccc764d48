import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, expect, test } from 'vitest'
import { defineComponent } from 'vue'
import { countCommands } from '../testing/commandCounts'
import { useHeadless } from '../testing/useHeadless'
import { ConnectionsClass, PathProviderClass } from './connections'
import {
  DEFAULT_MAX_JSON_VALUE_LENGTH,
  SettingMetadataStore,
  SettingMetadataStoreClass,
  SettingsStoreClass,
} from './settings'

const headless = useHeadless()
const folder = mkdtempSync(join(tmpdir(), 'lw-settings-'))
let files = 0

async function connected(): Promise<ConnectionsClass> {
  const paths = new PathProviderClass()
  paths.databaseName = join(folder, `main-${++files}.db`)
  const connections = new ConnectionsClass(paths)
  await connections.connectPrimary()
  return connections
}

describe('settings', () => {
  test('values round trip through the database; loading reads the table once', async () => {
    const connections = await connected()
    const store = new SettingsStoreClass(connections)
    expect(store.isLoaded).toBe(false)
    await expect(store.set('delivery_zipcode', '94110')).rejects.toThrow('settings not loaded yet')

    const counts = countCommands(headless.host)
    // Two loads at once share one read.
    const [first] = await Promise.all([store.load(), store.load()])
    expect(first).toEqual(new Map())
    await store.load()
    expect(counts.get('plugin:database|fetch')).toBe(1)

    const values: [string, unknown][] = [
      ['delivery_zipcode', '94110'],
      ['delivery_default_retailer', null],
      ['layout', { columns: 4, compact: true, tags: ['a', 'b'] }],
    ]
    for (const [name, value] of values) await store.set(name, value)
    expect(store.settingValues).toEqual(new Map(values))

    // A fresh store over the same file sees what was written.
    const other = new SettingsStoreClass(connections)
    expect(await other.load()).toEqual(new Map(values))
    await other.set('delivery_zipcode', '10001')
    expect(await store.reload()).toEqual(new Map([...values, ['delivery_zipcode', '10001']]))
    expect(counts.get('plugin:database|fetch')).toBe(3)
  })

  test('a stored text that does not parse is listed, not loaded', async () => {
    const connections = await connected()
    await connections.primary!.execute(
      "INSERT INTO settings (name, value) VALUES ('broken', '{nope'), ('fine', '\"yes\"')",
    )
    const store = new SettingsStoreClass(connections)
    await store.load()
    expect(store.settingValues).toEqual(new Map([['fine', 'yes']]))
    expect(store.settingsFailedToLoad).toEqual(['broken'])
  })

  // A 64 MiB text crosses the bridge twice: slow on a busy machine.
  test('the JSON length limit holds at its bound', async () => {
    const connections = await connected()
    const store = new SettingsStoreClass(connections, 10)
    await store.load()
    await store.set('at', '12345678') // "12345678" is 10 characters
    await expect(store.set('over', '123456789')).rejects.toThrow(
      'Serialized setting value for over exceeds max JSON value length. Max length is 10.',
    )
    expect(store.settingValues).toEqual(new Map([['at', '12345678']]))
    expect(await store.reload()).toEqual(new Map([['at', '12345678']]))

    // The default limit, counted in characters of the text.
    const big = new SettingsStoreClass(connections)
    await big.load()
    const exactly = 'x'.repeat(DEFAULT_MAX_JSON_VALUE_LENGTH - 2)
    await big.set('big', exactly)
    await expect(big.set('big', `${exactly}x`)).rejects.toThrow('Max length is 67108864.')
    const [row] = await connections.primary!.fetch("SELECT length(value) AS n FROM settings WHERE name = 'big'")
    expect(row).toEqual({ n: DEFAULT_MAX_JSON_VALUE_LENGTH })
  }, 120_000)

  test('a value without a JSON text is refused', async () => {
    const store = new SettingsStoreClass(await connected())
    await store.load()
    await expect(store.set('nothing', undefined)).rejects.toThrow('cannot be serialized')
    expect(store.settingValues.size).toBe(0)
  })
})

describe('setting descriptions', () => {
  test('the two delivery settings form one group, ordered', () => {
    expect(SettingMetadataStore.groupedSettings.map((g) => [g.group, g.settings.map((s) => s.name)])).toEqual([
      ['Delivery', ['delivery_zipcode', 'delivery_default_retailer']],
    ])
    expect(() =>
      SettingMetadataStore.registerSetting({ ...SettingMetadataStore.allSettings[0], title: 'Other' }),
    ).toThrow("setting 'delivery_zipcode' already registered")
  })

  test('groups follow their lowest-ordered setting; equal orders keep registration order', () => {
    const store = new SettingMetadataStoreClass()
    const component = defineComponent({ render: () => null })
    const add = (name: string, group: string, order: number) =>
      store.registerSetting({ name, title: name, group, order, component })
    add('b1', 'B', 5)
    add('a1', 'A', 7)
    add('b2', 'B', 1)
    add('a2', 'A', 5)
    add('c1', 'C', 5)
    expect(store.groupedSettings.map((g) => [g.group, g.settings.map((s) => s.name)])).toEqual([
      ['B', ['b2', 'b1']],
      ['A', ['a2', 'a1']],
      ['C', ['c1']],
    ])
    expect(store.allSettings[0]).not.toBe(store.privateState.metadata[0])
  })
})
