// The search cache: for a search of one short prefix, the index rows grouped by
// (f, d), f the row's tokens that begin with the prefix and d its token count.
// With one prefix term the full-text rank (bm25) of a row depends on f and d
// only (the row count, the token total and the hit count are the query's), so
// a page is the best groups' rows in (score, rowid) order, scored here with
// bm25's own arithmetic, in its order of operations:
//   idf = ln((N - hits + 0.5) / (hits + 0.5)), at least 1e-6
//   score = -1.0 * (idf * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * d / avgdl)))), k1 = 1.2, b = 0.75
// Ranking every hit of "c" at a million recipes takes seconds; the cache's page
// takes milliseconds.
//
// The groups' rows are stored in chunks, one per build step, (f, d) and
// database: the steps take the index rows in rowid order, so a chunk's rows all
// come before those of a later step's. A page reads the group counts, and of the
// groups it reaches only the chunks that can hold its rows: its cost does not
// grow with the offset or the hits.
//
// The cache is a file of its own beside the main database, attached to its
// connection; the stored schema is untouched. It holds the stamp of the index it
// describes (the full-text module's structure and averages records, which every
// change of the index rewrites) and is used only while the index has that stamp.
// A change of the index by this page (a registration, an added recipe, an
// unregistered database) takes the cache along in its own transaction: the
// groups of rows removed go, and the rows added are grouped by the build's
// steps right after, so that the change itself costs no more than before. Any other change makes the build start over. The main
// database commits before the attached file, so a process killed between the
// two leaves the old cache with an old stamp: never one that answers wrong.
import { messageOf } from '../clients/bridge'
import { Database } from '../clients/database'
import { removeFile } from '../clients/fs'
import { ewrite } from '../clients/stdout'

export const SEARCH_CACHE_SCHEMA = 'search_cache'
const S = `${SEARCH_CACHE_SCHEMA}.`
// Bumped whenever what the file holds or indexes changes; a file of another format is made anew.
const FORMAT = 5
/** The longest prefix the cache holds. */
export const CACHED_PREFIX_LENGTH = 2
/**
 * Fewer hits than this the full-text statement ranks about as fast as the cache reads a page
 * (a few milliseconds): such searches run the full-text statement.
 */
export const CACHED_MIN_HITS = 2000
// Index rows counted per step of a build, so that other requests get the connection between steps.
export const BUILD_STEP_ROWS = 20000

// The full-text module's own records: the structure (every write adds to it) and the averages.
const STRUCTURE = '(SELECT block FROM main.recipes_index_data WHERE id = 10)'
const AVERAGES = '(SELECT block FROM main.recipes_index_data WHERE id = 1)'
/** What every change of the main database's index changes: its structure and averages records, as two columns. */
export const INDEX_STAMP = `${STRUCTURE} AS structure, ${AVERAGES} AS averages`
/** Whether a table's one row of `INDEX_STAMP` holds the index's stamp now. */
export const stampIsCurrent = (table: string): string =>
  `EXISTS (SELECT 1 FROM ${table} WHERE structure IS ${STRUCTURE} AND averages IS ${AVERAGES})`
const ROW_COUNT = `(SELECT value FROM json_each(lw_fts5_varints(${AVERAGES})) WHERE key = 0)`
const TOKEN_TOTAL = `(SELECT sum(value) FROM json_each(lw_fts5_varints(${AVERAGES})) WHERE key > 0)`
// A rank set in the table's configuration replaces bm25.
const DESCRIBES_THE_INDEX =
  `structure IS NOT NULL AND structure = ${STRUCTURE} AND averages IS ${AVERAGES} ` +
  "AND NOT EXISTS (SELECT 1 FROM main.recipes_index_config WHERE k = 'rank')"

const SCHEMA_SQL = `
CREATE TABLE IF NOT EXISTS ${S}search_meta (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  format INTEGER NOT NULL,
  structure BLOB,
  averages BLOB,
  row_count INTEGER,
  token_total INTEGER,
  covered INTEGER NOT NULL DEFAULT 0,
  build_structure BLOB,
  build_averages BLOB
);
CREATE TABLE IF NOT EXISTS ${S}search_groups (
  prefix TEXT NOT NULL,
  f INTEGER NOT NULL,
  d INTEGER NOT NULL,
  part INTEGER NOT NULL,
  step INTEGER NOT NULL,
  n INTEGER NOT NULL,
  ids TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ${S}search_groups_by_key ON search_groups (step, prefix, f, d, part, n);
CREATE INDEX IF NOT EXISTS ${S}search_groups_by_part ON search_groups (part);
CREATE TABLE IF NOT EXISTS ${S}search_counts (
  prefix TEXT NOT NULL,
  f INTEGER NOT NULL,
  d INTEGER NOT NULL,
  part INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (prefix, part, f, d)
) WITHOUT ROWID;
-- The counts summed over the databases: a search of them all reads one row a group.
CREATE TABLE IF NOT EXISTS ${S}search_totals (
  prefix TEXT NOT NULL,
  f INTEGER NOT NULL,
  d INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (prefix, f, d)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS ${S}search_steps (step INTEGER PRIMARY KEY);
INSERT OR IGNORE INTO ${S}search_meta (id, format) VALUES (1, ${FORMAT});`

// The groups of the index rows that `rows` selects (aliases c for the content, s for the docsize),
// as the chunks of the step that starts after the row `step`, and added to the counts, when `when`
// holds. The function answers in key order and the step leads the chunks' index: a step's chunks are
// appended to the table and its index, however large the cache, and the counts and totals are read
// back from them, not from a copy of the answer. The answer comes from a subquery in FROM: as a
// scalar subquery's value, json_each took up to twice as long over it.
function groupsOf(rows: string, step: string, when: string): string {
  const w = CACHED_PREFIX_LENGTH
  return `INSERT INTO ${S}search_groups (prefix, f, d, part, step, n, ids)
SELECT rtrim(substr(key, 1, ${w})), CAST(substr(key, ${w + 1}, 10) AS INTEGER), CAST(substr(key, ${w + 11}, 10) AS INTEGER),
  CAST(substr(key, ${w + 21}, 20) AS INTEGER), ${step}, CAST(substr(key, ${w + 41}, 10) AS INTEGER), value
FROM (SELECT lw_prefix_groups(${w}, c.id, c.c1, s.sz, c.c0, c.c1, c.c2, c.c3, c.c4) AS groups FROM ${rows}) AS a,
  json_each(a.groups)
WHERE ${when};
INSERT OR IGNORE INTO ${S}search_steps (step) SELECT ${step} WHERE EXISTS (SELECT 1 FROM ${S}search_groups WHERE step = ${step});
INSERT INTO ${S}search_counts (prefix, f, d, part, n)
  SELECT prefix, f, d, part, n FROM ${S}search_groups WHERE step = ${step} ORDER BY prefix, part, f, d
  ON CONFLICT (prefix, part, f, d) DO UPDATE SET n = n + excluded.n;
INSERT INTO ${S}search_totals (prefix, f, d, n)
  SELECT prefix, f, d, sum(n) FROM ${S}search_groups WHERE step = ${step} GROUP BY prefix, f, d ORDER BY prefix, f, d
  ON CONFLICT (prefix, f, d) DO UPDATE SET n = n + excluded.n;`
}

const STAMP = `structure = ${STRUCTURE}, averages = ${AVERAGES}, row_count = ${ROW_COUNT}, token_total = ${TOKEN_TOTAL}`
const LAST_ROW = '(SELECT coalesce(max(id), 0) FROM main.recipes_index_content)'

// A build under way for the index as it is: the rows up to `covered` are in the cache.
const BUILD_MATCHES = `build_structure IS NOT NULL AND build_structure = ${STRUCTURE} AND build_averages IS ${AVERAGES}`

/**
 * Part of a write transaction on the main database, before it changes the index: a cache that
 * describes the index becomes a build under way with every row so far covered; a build under way
 * for another index is to start over.
 */
export const BEFORE_INDEX_CHANGE = `
UPDATE ${S}search_meta SET build_structure = structure, build_averages = averages, covered = ${LAST_ROW},
  structure = NULL, averages = NULL WHERE ${DESCRIBES_THE_INDEX};
UPDATE ${S}search_meta SET build_structure = NULL, build_averages = NULL WHERE NOT (${BUILD_MATCHES});`

/**
 * Part of the same transaction after the index changed: the full-text module writes out what it
 * holds (a savepoint makes it), and a build under way goes on for the index as it is now, the rows
 * added being above those it covers. `removedPart`: the database whose index rows the change
 * deleted; its groups go. The build's steps after the commit add the new rows.
 */
export function afterIndexChange(removedPart?: number): string {
  const part = removedPart === undefined ? '' : sqlInt(removedPart)
  const removed =
    removedPart === undefined
      ? ''
      : `UPDATE ${S}search_totals AS t SET n = t.n - c.n FROM (SELECT prefix, f, d, n FROM ${S}search_counts WHERE part = ${part}) AS c
  WHERE t.prefix = c.prefix AND t.f = c.f AND t.d = c.d;
DELETE FROM ${S}search_totals WHERE n <= 0;
DELETE FROM ${S}search_groups WHERE part = ${part}; DELETE FROM ${S}search_counts WHERE part = ${part};\n`
  return `${removed}SAVEPOINT lw_index_written; RELEASE lw_index_written;
UPDATE ${S}search_meta SET build_structure = ${STRUCTURE}, build_averages = ${AVERAGES} WHERE build_structure IS NOT NULL;`
}

// A build started over for the index as it is: the cache emptied.
const RESTART = `BEGIN;
DELETE FROM ${S}search_groups; DELETE FROM ${S}search_counts; DELETE FROM ${S}search_totals; DELETE FROM ${S}search_steps;
UPDATE ${S}search_meta SET build_structure = ${STRUCTURE}, build_averages = ${AVERAGES}, covered = 0,
  structure = NULL, averages = NULL;
COMMIT;`

// One step of a build under way for this index: the next rows grouped (nothing when the index
// changed since the build was found under way). Only the cache file is written: the index is read
// in one snapshot.
const MATCHES = `(SELECT ${BUILD_MATCHES} FROM ${S}search_meta)`
const buildStep = (rows: number): string => `BEGIN;
${groupsOf(
  `(SELECT id FROM main.recipes_index_content WHERE id > (SELECT covered FROM ${S}search_meta) ORDER BY id LIMIT ${sqlInt(rows)}) AS step
  JOIN main.recipes_index_content AS c ON c.id = step.id JOIN main.recipes_index_docsize AS s ON s.id = c.id`,
  `(SELECT covered FROM ${S}search_meta)`,
  MATCHES,
)}
UPDATE ${S}search_meta SET covered = coalesce((SELECT max(id) FROM (SELECT id FROM main.recipes_index_content
  WHERE id > (SELECT covered FROM ${S}search_meta) ORDER BY id LIMIT ${sqlInt(rows)})), covered) WHERE ${BUILD_MATCHES};
UPDATE ${S}search_meta SET ${STAMP}, build_structure = NULL, build_averages = NULL
  WHERE covered >= ${LAST_ROW} AND build_structure IS NOT NULL;
COMMIT;`

const END_OF_BUILD = `SELECT lw_prefix_groups(${CACHED_PREFIX_LENGTH}) FROM (SELECT 1) WHERE 0`

function sqlInt(value: number): string {
  if (!Number.isSafeInteger(value)) throw new Error(`Unexpected: ${String(value)} is not a whole number.`)
  return String(value)
}

function note(message: string): void {
  ewrite(message).catch(() => console.warn(message))
}

// A prefix the cache can hold (ASCII letters, any case, and digits); also what makes it safe to
// write into a statement.
const CACHED_PREFIX = new RegExp(`^[a-z0-9]{1,${CACHED_PREFIX_LENGTH}}$`, 'i')

/** The prefix of a search the cache can answer: one prefix term of 1 to 2 letters or digits. */
export function cachedPrefix(terms: readonly string[]): string | undefined {
  if (terms.length !== 1 || !terms[0].endsWith('*')) return undefined
  const word = terms[0].slice(0, -1)
  // Upper-case OR is an operator of the query syntax, not a word.
  if (word === 'OR' || !CACHED_PREFIX.test(word)) return undefined
  return word.toLowerCase()
}

/** An index row of a page: its `idrecipe`, `iddatabase` and `score` (its rank). */
export type CachedHit = Record<string, unknown>

const caches = new WeakMap<Database, SearchCache>()

/** The search cache of a main database connection. */
export function searchCacheOf(db: Database): SearchCache {
  let cache = caches.get(db)
  if (!cache) {
    cache = new SearchCache(db)
    caches.set(db, cache)
  }
  return cache
}

interface Ranked {
  key: string
  shown: number
}

const RANKED = 'temp.lw_search_ranked'
const RANKED_STAMP = 'temp.lw_search_ranked_stamp'

export class SearchCache {
  private ranked: Ranked | undefined
  /** The ranking kept for the pages after a first one, once made. */
  ranking: Promise<void> = Promise.resolve()
  private attached: Promise<boolean> | undefined
  private building: Promise<void> | undefined
  /** Index rows per build step: fewer make more chunks a group (the tests' way to have several). */
  stepRows = BUILD_STEP_ROWS

  constructor(private readonly main: Database) {}

  private db(): Database {
    return this.main
  }

  /** Attaches the cache file to the main connection, making or emptying it as needed. False: no cache. */
  ready(): Promise<boolean> {
    this.attached ??= this.attach().catch((e: unknown) => {
      // Tried again at the next use (an attachment cannot be made inside a transaction).
      note(`search cache: not used for now: ${messageOf(e)}`)
      this.attached = undefined
      return false
    })
    return this.attached
  }

  /** Whether the cache is attached now, so that a write transaction may include its statements. */
  async usable(): Promise<boolean> {
    return this.attached !== undefined && (await this.attached)
  }

  /**
   * A page of n hits from offset on, in (rank, rowid) order, or undefined when the cache
   * cannot answer (not built for this index, too few hits): the full-text statement answers then.
   * `excluded`: databases whose hits are left out.
   */
  async page(prefix: string, n: number, offset: number, excluded: number[]): Promise<CachedHit[] | undefined> {
    if (!CACHED_PREFIX.test(prefix) || !(await this.ready())) return undefined
    const db = this.db()
    const leftOut = excluded.length === 0 ? '' : ` AND part NOT IN (${excluded.map(sqlInt).join(', ')})`
    const key = `${prefix} ${excluded.map(sqlInt).join(' ')}`
    const expected = (shown: number) => Math.max(0, Math.min(n, shown - offset))
    if (this.ranked?.key === key) {
      const rows = await db.fetch<CachedHit>(pageSql(leftOut, n, offset, keptRanking(key)), [prefix, prefix])
      if (rows.length === expected(this.ranked.shown)) return rows
    }
    // Ranked in the page's own statement; the ranking is kept for the pages after it meanwhile.
    this.ranked = undefined
    const rows = await db.fetch<CachedHit & { shown: number }>(
      pageSql(leftOut, n, offset, pageRanking(prefix, leftOut)),
      [prefix, prefix],
    )
    if (rows.length === 0 || rows.length !== expected(Number(rows[0].shown))) {
      // Not built for this index, or too few hits.
      void this.build()
      return undefined
    }
    this.ranking = this.rank(prefix, leftOut, key).catch((e: unknown) => note(`search cache: ${messageOf(e)}`))
    return rows.map(({ shown: _, ...row }) => row)
  }

  // The groups of a prefix scored and ranked into a temporary table, with the stamp of the index.
  private async rank(prefix: string, leftOut: string, key: string): Promise<void> {
    const db = this.db()
    await db.execute(rankSql(prefix, leftOut, key))
    const [made] = await db.fetch<{ shown: number | null }>(
      `SELECT (SELECT max(upto) FROM ${RANKED}) AS shown FROM ${RANKED_STAMP} WHERE ${rankingHolds(key)}`,
    )
    // Another search's ranking may have come between the two.
    if (made) this.ranked = { key, shown: Number(made.shown ?? 0) }
  }

  /** Builds the cache anew in steps when it does not describe the index; resolves when it does or cannot. */
  build(): Promise<void> {
    this.building ??= this.buildSteps().finally(() => {
      this.building = undefined
    })
    return this.building
  }

  private async buildSteps(): Promise<void> {
    if (!(await this.ready())) return
    const db = this.db()
    const state = async () =>
      (
        await db.fetch<{ described: number; matches: number }>(
          `SELECT (${DESCRIBES_THE_INDEX}) AS described, (${BUILD_MATCHES}) AS matches FROM ${S}search_meta`,
        )
      )[0]
    let steps = 0
    try {
      // Bounded: a step that makes no headway (the index changing all the time) ends the build.
      for (let now = await state(); steps < 100000 && now && !now.described; steps++, now = await state())
        await db.execute(now.matches ? buildStep(this.stepRows) : RESTART)
    } catch (e) {
      note(`search cache: cannot build it: ${messageOf(e)}`)
    }
    // The grouping keeps its arrays on the connection from one step to the next; a call over no
    // rows lets them go, so that they do not stay in memory between builds.
    if (steps > 0) await db.fetch(END_OF_BUILD).catch((e: unknown) => note(`search cache: ${messageOf(e)}`))
  }

  private async attach(): Promise<boolean> {
    const db = this.db()
    const [main] = await db.fetch<{ file: string }>("SELECT file FROM pragma_database_list WHERE name = 'main'")
    if (!main?.file) return false
    const file = `${main.file}-search`
    try {
      await this.attachFile(file)
      await this.prepareFile()
    } catch (e) {
      // Damaged, or not a database: made anew.
      note(`search cache: ${file} is made anew: ${messageOf(e)}`)
      await db.execute(`DETACH DATABASE ${SEARCH_CACHE_SCHEMA}`).catch(() => undefined)
      for (const name of [file, `${file}-journal`])
        await removeFile(name).catch((why: unknown) => note(`search cache: ${messageOf(why)}`))
      await this.attachFile(file)
      await this.prepareFile()
    }
    return true
  }

  // The main connection opens existing files only; a missing cache file is made by a load of its own.
  private async attachFile(file: string): Promise<void> {
    const attach = () => this.db().execute(`ATTACH DATABASE ? AS ${SEARCH_CACHE_SCHEMA}`, [file])
    try {
      await attach()
    } catch {
      await (await Database.load(`sqlite:${file}`)).close()
      await attach()
    }
  }

  private async prepareFile(): Promise<void> {
    const db = this.db()
    // The main database commits first; with a journal of its own the cache commits after it.
    await db.fetch(`PRAGMA ${S}journal_mode = DELETE`)
    await db.execute(SCHEMA_SQL)
    const [meta] = await db.fetch<{ format: number }>(`SELECT format FROM ${S}search_meta`)
    // Made anew, its indexes too: another format may have indexed other columns.
    if (meta?.format !== FORMAT)
      await db.execute(
        `BEGIN IMMEDIATE; DROP TABLE ${S}search_groups; DROP TABLE ${S}search_counts; DROP TABLE ${S}search_totals; ` +
          `DROP TABLE ${S}search_steps; DROP TABLE ${S}search_meta; ${SCHEMA_SQL} COMMIT;`,
      )
    // Reads the whole structure once: a damaged file fails here, not in a later write.
    await db.fetch(`SELECT count(*) FROM ${S}search_meta`)
  }
}

// The groups of a prefix (a checked [a-z0-9] text), each (f, d) scored from the counts, and the
// rows of the groups strictly better than each (better) and as good or better (upto): CTEs that end
// in `ranked` (f, d, score, better, upto). `hits`: the prefix's hits; `when`: a further condition.
// Empty when the cache does not describe the index. No window frame excludes peers: SQLite sums
// such a frame anew for every row.
function rankedCtes(prefix: string, leftOut: string, hits: string, when = ''): string {
  return `k AS (SELECT CAST(token_total AS REAL) / CAST(row_count AS REAL) AS avgdl,
          ln(((row_count - ${hits}) + 0.5) / (${hits} + 0.5)) AS idf, 12.0 / 10 AS k1
        FROM ${S}search_meta WHERE ${DESCRIBES_THE_INDEX}${when}),
  g AS (${
    leftOut === ''
      ? `SELECT f, d, n FROM ${S}search_totals WHERE prefix = '${prefix}'`
      : `SELECT f, d, sum(n) AS n FROM ${S}search_counts WHERE prefix = '${prefix}'${leftOut} GROUP BY f, d`
  }),
  scored AS (SELECT f, d, n, -1.0 * (CASE WHEN idf <= 0.0 THEN 1.0 / 1000000 ELSE idf END *
      ((f * (k1 + 1.0)) / (f + k1 * (1 - 0.75 + 0.75 * d / avgdl)))) AS score FROM g, k),
  tiers AS (SELECT f, d, score, sum(n) OVER (ORDER BY score RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS upto,
      sum(n) OVER (PARTITION BY score) AS tied FROM scored),
  ranked AS (SELECT f, d, score, upto - tied AS better, upto FROM tiers)`
}

const prefixHits = (prefix: string) => `(SELECT sum(n) FROM ${S}search_totals WHERE prefix = '${prefix}')`

// The ranking of a search (`key`: a checked text) kept in a temporary table, with the index's stamp.
function rankSql(prefix: string, leftOut: string, key: string): string {
  return `DROP TABLE IF EXISTS ${RANKED_STAMP}; DROP TABLE IF EXISTS ${RANKED};
CREATE TABLE ${RANKED_STAMP} AS SELECT ${INDEX_STAMP}, '${key}' AS key, ${prefixHits(prefix)} AS hits;
CREATE TABLE ${RANKED} AS WITH ${rankedCtes(prefix, leftOut, `(SELECT hits FROM ${RANKED_STAMP})`)}
SELECT f, d, score, better, upto FROM ranked;`
}

// The kept ranking is of this search and of the index as it is.
const rankingHolds = (key: string) =>
  `(SELECT key FROM ${RANKED_STAMP}) = '${key}' AND ${stampIsCurrent(RANKED_STAMP)} ` +
  `AND EXISTS (SELECT 1 FROM ${S}search_meta WHERE ${DESCRIBES_THE_INDEX})`

// Where a page's ranked groups come from: the kept ranking, or the page's own (with `shown`).
interface RankingSource {
  ctes: string
  table: string
  holds: string
  shown: string
}
const keptRanking = (key: string): RankingSource => ({
  ctes: '',
  table: RANKED,
  holds: ` AND ${rankingHolds(key)}`,
  shown: '',
})
const pageRanking = (prefix: string, leftOut: string): RankingSource => ({
  ctes: `${rankedCtes(prefix, leftOut, prefixHits(prefix), ` AND ${prefixHits(prefix)} >= ${CACHED_MIN_HITS}`)},\n  `,
  table: 'ranked',
  holds: '',
  shown: ', (SELECT sum(n) FROM g) AS shown',
})

// A page: the ranked groups that reach into it kept (fewer than offset + n rows strictly better,
// more than offset as good or better); of each, the chunks with fewer than offset + n - better of
// its rows before them; their rows ordered by (score, rowid), counted from the first kept group's
// place. Values: the prefix twice.
function pageSql(leftOut: string, n: number, offset: number, from: RankingSource): string {
  const end = sqlInt(offset + n)
  return `WITH
  ${from.ctes}kept AS (SELECT f, d, score, better FROM ${from.table} WHERE better < ${end} AND upto > ${sqlInt(offset)}${from.holds}),
  steps AS (SELECT kept.score AS score, kept.better AS better, c.f AS f, c.d AS d, c.step AS step, sum(c.n) AS n
    FROM kept CROSS JOIN ${S}search_steps AS st CROSS JOIN ${S}search_groups AS c
      ON c.prefix = ? AND c.step = st.step AND c.f = kept.f AND c.d = kept.d${leftOut.replace('part', 'c.part')}
    GROUP BY c.f, c.d, c.step),
  chunks AS (SELECT c.ids AS ids, s.score AS score FROM (
      SELECT score, better, f, d, step, sum(n) OVER (PARTITION BY f, d ORDER BY step ROWS UNBOUNDED PRECEDING) - n AS before
      FROM steps) AS s
    CROSS JOIN ${S}search_groups AS c ON c.prefix = ? AND c.f = s.f AND c.d = s.d AND c.step = s.step${leftOut.replace('part', 'c.part')}
    WHERE s.before < ${end} - s.better),
  hits AS (SELECT chunks.score AS score, j.value AS hit FROM chunks JOIN json_each(lw_rowids(chunks.ids)) AS j
    ORDER BY chunks.score, j.value LIMIT ${sqlInt(n)} OFFSET ${sqlInt(offset)} - (SELECT coalesce(min(better), 0) FROM kept))
SELECT r.c0 AS idrecipe, r.c1 AS iddatabase, hits.score AS score${from.shown}
FROM hits JOIN main.recipes_index_content AS r ON r.id = hits.hit
ORDER BY hits.score, hits.hit`
}
