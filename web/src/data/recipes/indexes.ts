// The indexes every database gains on first use, outside the stored schema.
import { messageOf } from '../../clients/bridge'
import type { Database } from '../../clients/database'
import { sqliteStr } from '../search'
import { note } from './sql'

// The link tables carry no index on idrecipe; without one every page scans them whole.
// These indexes are not part of the stored schema: any database gains them on first use.
// Each as its name and what it indexes.
type IndexSpec = [name: string, on: string]
const LINK_INDEXES: IndexSpec[] = [
  ['recipe_steps_by_recipe', 'recipe_steps (idrecipe, position)'],
  ['recipe_ingredients_by_recipe', 'recipe_ingredients (idrecipe)'],
  ['recipe_tools_by_recipe', 'recipe_tools (idrecipe)'],
  ['recipe_tips_by_recipe', 'recipe_tips (idrecipe, position)'],
]

// A write-ahead log holds what an index build wrote until a checkpoint; a process that ends
// without closing the file (killed) leaves it, and every later open reads it all again (37 MB
// at a million recipes). Emptied right after a build, it costs the next start nothing.
const EMPTY_THE_LOG = 'PRAGMA wal_checkpoint(TRUNCATE);'

/**
 * Makes those of the named indexes the file lacks, then empties the log; none when it has them
 * all. Resolves when done; rejects when a statement fails.
 */
async function makeMissingIndexes(db: Database, indexes: IndexSpec[]): Promise<void> {
  const names = indexes.map(([name]) => sqliteStr(name)).join(', ')
  const found = await db.fetch(`SELECT name FROM sqlite_master WHERE type = 'index' AND name IN (${names})`)
  const have = new Set(found.map((row) => row.name))
  const missing = indexes
    .filter(([name]) => !have.has(name))
    .map(([name, on]) => `CREATE INDEX IF NOT EXISTS ${name} ON ${on};`)
  if (missing.length > 0) await db.execute([...missing, EMPTY_THE_LOG].join('\n'))
}

const linkIndexesMade = new WeakMap<Database, Promise<void>>()

// The order by name reads the full-text table's own content table (columns c0..c4 are
// idrecipe, iddatabase, name, recipe_text, ingredients; id is the rowid) through an index on
// (name, rowid), page after page from the last row read. Like the link indexes it is made on
// first use, never by a migration.
const NAME_INDEX: IndexSpec = ['recipes_index_by_name', 'recipes_index_content (c2, id)']
const nameIndexMade = new WeakMap<Database, Promise<boolean>>()

export function ensureNameIndex(db: Database): Promise<boolean> {
  let made = nameIndexMade.get(db)
  if (!made) {
    made = makeMissingIndexes(db, [NAME_INDEX]).then(
      () => true,
      (e) => {
        note(`could not add the recipe name index, paging by offset: ${messageOf(e)}`)
        return false
      },
    )
    nameIndexMade.set(db, made)
  }
  return made
}

export function ensureLinkIndexes(db: Database): Promise<void> {
  let made = linkIndexesMade.get(db)
  if (!made) {
    made = makeMissingIndexes(db, LINK_INDEXES).then(
      () => undefined,
      (e) => note(`could not add the recipe lookup indexes: ${messageOf(e)}`),
    )
    linkIndexesMade.set(db, made)
  }
  return made
}
