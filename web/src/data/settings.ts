// The user's settings, kept as JSON texts in the main database, and the
// descriptions of the settings that the settings page shows.
import { type Component, computed, markRaw, reactive, readonly } from 'vue'
import { Connections } from './connections'

export const TABLE_NAME = 'settings'
export const DEFAULT_MAX_JSON_VALUE_LENGTH = 1024 * 1024 * 64

/** Stands in for a stored value whose text does not parse. */
export const CANNOT_PARSE_JSON_MARKER = Object.freeze({ cannotParseJson: true })

export interface SettingsState {
  /** Setting name to its stored JSON text; null until loaded. */
  settingValuesInJson: Map<string, string> | null
}

function parsed(text: unknown): unknown {
  if (typeof text !== 'string') return CANNOT_PARSE_JSON_MARKER
  try {
    return JSON.parse(text)
  } catch {
    return CANNOT_PARSE_JSON_MARKER
  }
}

export class SettingsStoreClass {
  readonly connections: Connections
  /** Longest accepted JSON text of one value, in UTF-16 code units. */
  readonly maxJsonValueLengthAllowed: number
  readonly privateState: SettingsState
  private readonly derived

  constructor(
    connections: Connections = Connections,
    maxJsonValueLengthAllowed = DEFAULT_MAX_JSON_VALUE_LENGTH,
    state: SettingsState = reactive({ settingValuesInJson: null }) as SettingsState,
  ) {
    this.connections = connections
    this.maxJsonValueLengthAllowed = maxJsonValueLengthAllowed
    this.privateState = state
    const settingValuesParsed = computed(() => {
      const values = new Map<string, unknown>()
      for (const [name, text] of this.privateState.settingValuesInJson ?? []) values.set(name, parsed(text))
      return values
    })
    this.derived = {
      isLoaded: computed(() => this.privateState.settingValuesInJson !== null),
      settingValuesParsed,
      settingValues: computed(() => {
        const values = new Map<string, unknown>()
        for (const [name, value] of settingValuesParsed.value)
          if (value !== CANNOT_PARSE_JSON_MARKER) values.set(name, value)
        return readonly(values) as ReadonlyMap<string, unknown>
      }),
      settingsFailedToLoad: computed(() =>
        [...settingValuesParsed.value].filter(([, value]) => value === CANNOT_PARSE_JSON_MARKER).map(([name]) => name),
      ),
    }
  }

  get isLoaded(): boolean {
    return this.derived.isLoaded.value
  }

  /** Every stored value, or the marker where its text does not parse. */
  get settingValuesParsed(): ReadonlyMap<string, unknown> {
    return this.derived.settingValuesParsed.value
  }

  /** The values that parsed, by setting name. */
  get settingValues(): ReadonlyMap<string, unknown> {
    return this.derived.settingValues.value
  }

  /** Names whose stored text did not parse. */
  get settingsFailedToLoad(): readonly string[] {
    return this.derived.settingsFailedToLoad.value
  }

  async load(): Promise<ReadonlyMap<string, unknown>> {
    if (this.isLoaded) return this.settingValues
    // Calls that overlap share the one read in flight.
    this.pendingLoad ??= this.read().finally(() => (this.pendingLoad = undefined))
    await this.pendingLoad
    return this.settingValues
  }

  async reload(): Promise<ReadonlyMap<string, unknown>> {
    // A read already running may predate what the reload is for: wait for it, then read anew.
    await this.pendingLoad?.catch(() => undefined)
    this.privateState.settingValuesInJson = null
    return this.load()
  }

  private pendingLoad: Promise<void> | undefined

  private async read(): Promise<void> {
    const rows = await this.connections.requirePrimary().fetch(`SELECT * FROM ${TABLE_NAME}`)
    const texts = new Map<string, string>()
    for (const row of rows as { name: string; value: string }[]) texts.set(row.name, row.value)
    this.privateState.settingValuesInJson = texts
  }

  async set(name: string, value: unknown): Promise<void> {
    if (!this.isLoaded) throw new Error('settings not loaded yet')
    const text = JSON.stringify(value) as string | undefined
    if (text === undefined) throw new Error(`Setting value for ${name} cannot be serialized to JSON.`)
    if (text.length > this.maxJsonValueLengthAllowed) {
      throw new Error(
        `Serialized setting value for ${name} exceeds max JSON value length. Max length is ${this.maxJsonValueLengthAllowed}.`,
      )
    }
    await this.connections
      .requirePrimary()
      .execute(`INSERT OR REPLACE INTO ${TABLE_NAME} (name, value) VALUES (?, ?)`, [name, text])
    // Memory follows only a write that succeeded.
    this.privateState.settingValuesInJson?.set(name, text)
  }
}
export type SettingsStore = SettingsStoreClass
export const SettingsStore = new SettingsStoreClass()

export interface SettingOption {
  name: string
  value: unknown
}

/** A simple control (the views' SimpleSetting) described as data: its type and its placeholder or options. */
export interface SettingControl {
  type: string
  placeholder?: string
  options?: SettingOption[]
}

interface SettingDescription {
  name: string
  title: string
  group: string
  order: number
  description?: string
}

/**
 * What the settings page shows for one setting. The value is edited either by
 * a simple control described here, which the views render, or by a component
 * of its own that takes `name` and `modelValue` and emits `update:modelValue`.
 */
export type SettingMetadata = SettingDescription &
  ({ control: SettingControl; component?: undefined } | { component: Component; control?: undefined })

export interface SettingGroup {
  group: string
  settings: SettingMetadata[]
}

export class SettingMetadataStoreClass {
  readonly privateState = reactive({ metadata: [] as SettingMetadata[] })
  private readonly all = computed(() => this.privateState.metadata.map((m) => ({ ...m })))
  private readonly grouped = computed(() => {
    // Groups come in the order of their lowest-ordered setting; the sort is stable.
    const sorted = [...this.all.value].sort((a, b) => a.order - b.order)
    const groups = new Map<string, SettingGroup>()
    for (const setting of sorted) {
      let entry = groups.get(setting.group)
      if (!entry) groups.set(setting.group, (entry = { group: setting.group, settings: [] }))
      entry.settings.push(setting)
    }
    return [...groups.values()]
  })

  get allSettings(): readonly SettingMetadata[] {
    return this.all.value
  }

  get groupedSettings(): readonly SettingGroup[] {
    return this.grouped.value
  }

  registerSetting(setting: SettingMetadata): void {
    if (this.privateState.metadata.some((m) => m.name === setting.name)) {
      throw new Error(`setting '${setting.name}' already registered`)
    }
    // The view framework must not make a component reactive.
    this.privateState.metadata.push(
      setting.component ? { ...setting, component: markRaw(setting.component) } : { ...setting },
    )
  }
}
export type SettingMetadataStore = SettingMetadataStoreClass
export const SettingMetadataStore = new SettingMetadataStoreClass()

export const DELIVERY_ZIPCODE_SETTING: SettingMetadata = {
  name: 'delivery_zipcode',
  title: 'Zipcode',
  group: 'Delivery',
  order: 0,
  description:
    'If you plan on getting your groceries through a delivery service, set your zipcode so platewright can let the delivery service know.',
  control: { type: 'text', placeholder: 'Enter your zipcode' },
}

export const DELIVERY_DEFAULT_RETAILER_SETTING: SettingMetadata = {
  name: 'delivery_default_retailer',
  title: 'Default Grocery Store',
  group: 'Delivery',
  order: 1,
  description: 'The grocery store to order your groceries from.',
  control: {
    type: 'select',
    options: [
      { name: '', value: null },
      { name: 'Albertsons', value: '233' },
    ],
  },
}

SettingMetadataStore.registerSetting(DELIVERY_ZIPCODE_SETTING)
SettingMetadataStore.registerSetting(DELIVERY_DEFAULT_RETAILER_SETTING)
