// Whole JSON objects stored by a text id, such as the meal plan.
import { Connections } from './connections'

/** Any JSON object with a text id. */
export interface SimpleObject {
  idobject: string
  [member: string]: unknown
}

export class SimpleObjectsStore {
  readonly connections: Connections

  constructor(connections: Connections = Connections) {
    this.connections = connections
  }

  /** The object stored under `id`, or null when there is none. */
  async get<T extends SimpleObject = SimpleObject>(id: string): Promise<T | null> {
    const rows = await this.connections
      .requirePrimary()
      .fetch('SELECT json_data FROM simple_objects WHERE idobject = ?', [id])
    if (rows.length === 0) return null
    let value: unknown
    try {
      value = JSON.parse((rows[0] as { json_data: string }).json_data)
    } catch {
      value = undefined
    }
    if (typeof value !== 'object' || value === null) throw new Error(`Invalid JSON for simple object with ID ${id}.`)
    ;(value as SimpleObject).idobject = id
    return value as T
  }

  /** Stores the object under its `idobject`, replacing any earlier one. */
  async put(object: SimpleObject): Promise<void> {
    await this.connections
      .requirePrimary()
      .execute('INSERT OR REPLACE INTO simple_objects (idobject, json_data) VALUES (?, ?)', [
        object.idobject,
        JSON.stringify(object),
      ])
  }
}

export const SimpleObjectsStoreInstance = new SimpleObjectsStore(Connections)
