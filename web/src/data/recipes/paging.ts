// One page of index rows at a time: by rank with terms, by name without.
import type { Database } from '../../clients/database'
import { sqliteStr } from '../search'
import { cachedPrefix, INDEX_STAMP, searchCacheOf, stampIsCurrent } from '../searchCache'
import { ensureLinkIndexes, ensureNameIndex } from './indexes'
import type { Row } from './records'
import { sqlInt } from './sql'

export type SearchHit = { idrecipe: number; iddatabase: number }

/** An index row's place in the order by name: its name, the name's SQL type, and its rowid. */
interface NameKey {
  name: unknown
  nameType: string
  rowid: number
}

/** Where the next page of a search begins: the index rows read so far and, by name, the last of them. */
export interface Cursor {
  read: number
  last?: NameKey
}

// The rows after `last` in the order (name, rowid), as a condition and its values.
function afterName(last: NameKey | undefined): [string, unknown[]] {
  if (!last) return ['', []]
  // NULL sorts first and compares as nothing.
  if (last.nameType === 'null') return ['((c2 IS NULL AND id > ?) OR c2 IS NOT NULL)', [last.rowid]]
  if (last.nameType === 'text' && typeof last.name === 'string') return ['(c2, id) > (?, ?)', [last.name, last.rowid]]
  // A name that does not come back as itself (a number, bytes, a text in the byte form) is taken from its row.
  return ['(c2, id) > ((SELECT c2 FROM recipes_index_content WHERE id = ?), ?)', [last.rowid, last.rowid]]
}

let hitListsMade = 0

/** Of the usable databases' index rows: a condition on the given column, '' for all. */
export type UsableCondition = (column: string) => string

/** The pages of the main database's recipe index, one search after another. */
export class IndexPages {
  // A search with terms lists its hits once, in order, with its first page, in this temporary
  // table of the main connection, beside the stamp of the index it was ranked in; later pages
  // read it while the index keeps that stamp, and the next reset drops it.
  private readonly hitList = `catalog_hits_${++hitListsMade}`
  private readonly hitStamp = `catalog_hit_stamp_${hitListsMade}`
  private hitListMade = false
  // The search (generation) and full-text condition whose hits the list holds.
  private hitListKey = ''

  constructor(
    private readonly usableCondition: UsableCondition,
    // The databases whose index rows are left out, by id.
    private readonly leftOut: () => number[] = () => [],
  ) {}

  /**
   * One page of index rows: by rank with terms, by name without; ties in rowid order. `search`
   * is the search (the store's generation) the page belongs to.
   */
  async read(
    db: Database,
    terms: readonly string[],
    n: number,
    cursor: Cursor | null,
    search: number,
  ): Promise<{ hits: SearchHit[]; next: Cursor }> {
    await ensureLinkIndexes(db)
    const from = cursor ?? { read: 0 }
    // Terms that the full-text syntax refuses fail the search with the database's text, which the
    // catalogue shows.
    const rows =
      terms.length > 0 ? await this.readHits(db, terms, n, cursor, search) : await this.readByName(db, n, cursor)
    const last = rows[rows.length - 1]
    return {
      hits: rows.map((r) => ({ idrecipe: Number(r.idrecipe), iddatabase: Number(r.iddatabase) })),
      next: {
        read: from.read + rows.length,
        last:
          last && 'nametype' in last
            ? { name: last.name, nameType: String(last.nametype), rowid: Number(last.indexrow) }
            : from.last,
      },
    }
  }

  async dropHitList(db: Database): Promise<void> {
    if (!this.hitListMade) return
    this.hitListMade = false
    this.hitListKey = ''
    await db.execute(`DROP TABLE IF EXISTS temp.${this.hitList}; DROP TABLE IF EXISTS temp.${this.hitStamp}`)
  }

  private async readByName(db: Database, n: number, cursor: Cursor | null): Promise<Row[]> {
    if (!(await ensureNameIndex(db))) {
      const offset = cursor?.read ?? 0
      const usable = this.usableCondition('iddatabase')
      return db.fetch(
        `SELECT idrecipe, iddatabase FROM recipes_index ${usable ? `WHERE ${usable} ` : ''}ORDER BY name ASC, rowid LIMIT ${sqlInt(n)} OFFSET ${sqlInt(offset)}`,
      )
    }
    const [after, values] = afterName(cursor?.last)
    const usable = this.usableCondition('c1')
    const conditions = [after, usable].filter((c) => c !== '')
    const where = conditions.length > 0 ? `WHERE ${conditions.join(' AND ')}` : ''
    return db.fetch(
      'SELECT id AS indexrow, c0 AS idrecipe, c1 AS iddatabase, c2 AS name, typeof(c2) AS nametype ' +
        `FROM recipes_index_content ${where} ORDER BY c2, id LIMIT ${sqlInt(n)}`,
      values,
    )
  }

  private async readHits(
    db: Database,
    terms: readonly string[],
    n: number,
    cursor: Cursor | null,
    search: number,
  ): Promise<Row[]> {
    // One short prefix with many hits: its pages come from the search cache, in the same order.
    const prefix = cachedPrefix(terms)
    if (prefix !== undefined) {
      const page = await searchCacheOf(db).page(prefix, n, cursor?.read ?? 0, this.leftOut())
      if (page) return page
    }
    const usable = this.usableCondition('iddatabase')
    const match = `recipes_index MATCH ${sqliteStr(terms.join(' AND '))}${usable ? ` AND ${usable}` : ''}`
    const key = `${search}\n${match}`
    const offset = cursor?.read ?? 0
    if (this.hitListKey === key) {
      const rows = await this.readHitList(db, n, offset)
      // A short page is the list's end, or a list of an index that has changed since.
      if (rows.length === n || (await this.hitListCurrent(db))) return rows
    }
    // Taken before the build is sent: a reset meanwhile asks for a list of its own.
    this.hitListKey = key
    this.hitListMade = true
    const table = `temp.${this.hitList}`
    // The stamp first: an index changed during the build makes the list older than its stamp says.
    try {
      await db.execute(
        `DROP TABLE IF EXISTS temp.${this.hitStamp}; CREATE TABLE temp.${this.hitStamp} AS SELECT ${INDEX_STAMP}; ` +
          `DROP TABLE IF EXISTS ${table}; CREATE TABLE ${table} (position INTEGER PRIMARY KEY, hit INTEGER NOT NULL); ` +
          `INSERT INTO ${table} (hit) SELECT rowid FROM recipes_index WHERE ${match} ORDER BY rank, rowid`,
      )
    } catch (e) {
      // Terms the full-text syntax refuses leave no list: every page fails with the database's text.
      if (this.hitListKey === key) this.hitListKey = ''
      throw e
    }
    return this.readHitList(db, n, offset)
  }

  // The list's rows after `offset`, none when the index has changed since it was made.
  private readHitList(db: Database, n: number, offset: number): Promise<Row[]> {
    const table = `temp.${this.hitList}`
    return db.fetch(
      `SELECT r.idrecipe, r.iddatabase FROM ${table} AS h JOIN recipes_index AS r ON r.rowid = h.hit ` +
        `WHERE h.position > ${sqlInt(offset)} AND ${stampIsCurrent(`temp.${this.hitStamp}`)} ORDER BY h.position LIMIT ${sqlInt(n)}`,
    )
  }

  private async hitListCurrent(db: Database): Promise<boolean> {
    const rows = await db.fetch(`SELECT ${stampIsCurrent(`temp.${this.hitStamp}`)} AS current`)
    return Number(rows[0]?.current) === 1
  }
}
