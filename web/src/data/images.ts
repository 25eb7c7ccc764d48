// Recipe pictures as object URLs the views can show, with a cache of the
// most recently used ones.
import type { Database } from '../clients/database'
import { Connections } from './connections'

export const DEFAULT_SIZE = 100

/** A row of `images`, with the database it came from. */
export interface ImageRow {
  idimage: number
  kind: number | null
  width: number | null
  height: number | null
  data: Uint8Array | null
  iddatabase: number
}

function keyOf(iddatabase: number, idimage: number): string {
  return `${iddatabase}.${idimage}`
}

function checkId(id: number): number {
  // Ids are written into the statement, so they must be plain integers.
  if (!Number.isSafeInteger(id)) throw new Error(`Invalid picture reference ${id}.`)
  return id
}

export class Images {
  readonly connections: Connections
  readonly size: number
  /** Picture key to row; the first entry is the least recently used. */
  readonly lruCache = new Map<string, ImageRow>()
  /** Picture key to the object URL made for it. */
  readonly imageUrls = new Map<string, string>()
  /** Object URL to the number of views showing it; evicted ones wait for the last. */
  private readonly shown = new Map<string, number>()
  private readonly revokeWhenHidden = new Set<string>()

  constructor(connections: Connections = Connections, size = DEFAULT_SIZE) {
    this.connections = connections
    this.size = size
  }

  /** The object URL of a picture, or nothing when the database has no such picture. */
  async getImageUrl(iddatabase: number, idimage: number): Promise<string | undefined> {
    await this.fetch(iddatabase, idimage)
    return this.imageUrls.get(keyOf(iddatabase, idimage))
  }

  /** Marks a URL as shown by a view, so that an eviction does not revoke it under the view. */
  hold(url: string): void {
    this.shown.set(url, (this.shown.get(url) ?? 0) + 1)
  }

  /** The view no longer shows the URL; an evicted URL is revoked with its last view. */
  release(url: string): void {
    const n = (this.shown.get(url) ?? 0) - 1
    if (n > 0) {
      this.shown.set(url, n)
      return
    }
    this.shown.delete(url)
    if (this.revokeWhenHidden.delete(url)) URL.revokeObjectURL(url)
  }

  /** The rows of the given pictures, reading those not cached yet. */
  async fetch(iddatabase: number, ...ids: number[]): Promise<(ImageRow | undefined)[]> {
    checkId(iddatabase)
    const missing: number[] = []
    for (const id of ids) {
      const key = keyOf(iddatabase, checkId(id))
      const row = this.lruCache.get(key)
      if (row) {
        this.lruCache.delete(key)
        this.lruCache.set(key, row)
      } else missing.push(id)
    }
    const db = this.connectionOf(iddatabase)
    if (missing.length > 0 && db) {
      const rows = await db.fetch(
        `SELECT *, ${iddatabase} AS iddatabase FROM images WHERE idimage IN (${missing.join(', ')})`,
      )
      this.insert(...(rows as unknown as ImageRow[]))
    }
    return ids.map((id) => this.lruCache.get(keyOf(iddatabase, id)))
  }

  /** Caches rows and makes their URLs. */
  insert(...rows: ImageRow[]): void {
    for (const row of rows) {
      const key = keyOf(row.iddatabase, row.idimage)
      this.lruCache.delete(key)
      this.lruCache.set(key, row)
      // An earlier URL of the key stays valid: a view may still show it.
      const bytes = row.data ?? new Uint8Array()
      this.imageUrls.set(key, URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/jpeg' })))
    }
    if (this.lruCache.size <= this.size) return
    let evict = rows.length
    for (const [key] of this.lruCache) {
      if (evict-- <= 0) break
      this.lruCache.delete(key)
      const url = this.imageUrls.get(key)
      if (!url) continue
      if (this.shown.has(url)) this.revokeWhenHidden.add(url)
      else URL.revokeObjectURL(url)
    }
  }

  // Pictures are asked for after their recipe was read, which opened the
  // connection; the cache opens none itself.
  private connectionOf(iddatabase: number): Database | undefined {
    return iddatabase === 0 ? this.connections.requirePrimary() : this.connections.secondaries.get(iddatabase)
  }
}

export const ImagesStore = new Images(Connections)
