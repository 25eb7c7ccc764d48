// Writes recipe databases for tests and benchmarks: the full schema, made by
// the same migration texts and recorded the way the database service records
// them, so the file opens without applying anything; recipes with steps,
// ingredients in several units, tools, tips and small JPEG pictures.
//
// The file is written by the sqlite3 command-line tool, fed SQL on standard
// input, which is far faster than going through the database service.
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { readFileSync, rmSync } from 'node:fs'
import { RecipeMigrations } from '../data/migrations'
import * as words from './vocabulary'

export interface GenerateOptions {
  recipes: number
  /** Per recipe: a fixed count, or [min, max] drawn uniformly. */
  steps?: number | [number, number]
  ingredients?: number | [number, number]
  tips?: number | [number, number]
  tools?: number | [number, number]
  /** Rows in `images`, shared by the recipes' thumbnails and step pictures. */
  pictures?: number
  /** Make the first recipes the awkward ones (see `EDGE_RECIPES`). */
  edgeCases?: boolean
  seed?: number
}

/** Recipe ids of the awkward recipes written when `edgeCases` is set. */
export const EDGE_RECIPES = {
  /** No tips, steps, ingredients or tools. */
  bare: 1,
  /** NULL subtitle; its description carries the word "quokkaberry". */
  nullSubtitle: 2,
  /** NULL description; its subtitle carries the word "wombatfruit". */
  nullDescription: 3,
  /** A tip and a step text that repeat, an empty tip, a NULL tip, a NULL step text, an ingredient twice. */
  repeats: 4,
} as const

export interface GeneratedDatabase {
  path: string
  recipes: number
  pictures: number
}

export const FIXTURE_PICTURES: { data: Uint8Array; width: number; height: number }[] = [
  { file: 'pic-1.jpg', width: 16, height: 12 },
  { file: 'pic-2.jpg', width: 16, height: 12 },
  { file: 'pic-3.jpg', width: 12, height: 16 },
  { file: 'pic-4.jpg', width: 16, height: 16 },
].map(({ file, width, height }) => ({
  data: new Uint8Array(readFileSync(new URL(`./fixtures/${file}`, import.meta.url))),
  width,
  height,
}))

/** The migration table as the database service creates it. */
const MIGRATION_TABLE = `CREATE TABLE IF NOT EXISTS _sqlx_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);`

const UNITS: [unit: string, amounts: [number, number][]][] = [
  [
    'tsp',
    [
      [1, 2],
      [1, 1],
      [2, 1],
      [1, 4],
      [3, 2],
    ],
  ],
  [
    'tbsp',
    [
      [1, 1],
      [2, 1],
      [3, 1],
      [1, 2],
    ],
  ],
  [
    'teaspoon',
    [
      [1, 1],
      [1, 2],
    ],
  ],
  [
    'tablespoon',
    [
      [1, 1],
      [2, 1],
    ],
  ],
  [
    'cup',
    [
      [1, 1],
      [1, 2],
      [3, 4],
      [1, 3],
      [2, 1],
      [3, 2],
    ],
  ],
  [
    'oz',
    [
      [4, 1],
      [6, 1],
      [8, 1],
      [12, 1],
    ],
  ],
  [
    'ounce',
    [
      [2, 1],
      [10, 1],
    ],
  ],
  [
    'lb',
    [
      [1, 1],
      [1, 2],
      [3, 4],
      [2, 1],
    ],
  ],
  [
    'pound',
    [
      [1, 1],
      [3, 2],
    ],
  ],
  [
    'g',
    [
      [100, 1],
      [250, 1],
      [30, 1],
    ],
  ],
  [
    'ml',
    [
      [100, 1],
      [250, 1],
    ],
  ],
  ['pint', [[1, 1]]],
  [
    'clove',
    [
      [1, 1],
      [2, 1],
      [3, 1],
    ],
  ],
  [
    'packet',
    [
      [1, 1],
      [2, 1],
    ],
  ],
  ['container', [[1, 1]]],
  [
    'item',
    [
      [1, 1],
      [2, 1],
      [1, 2],
      [3, 1],
    ],
  ],
  [
    '',
    [
      [1, 1],
      [2, 1],
    ],
  ],
]

/** A small, fast, seeded generator (mulberry32). */
function random(seed: number): () => number {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

function sqlText(text: string | null): string {
  return text === null ? 'NULL' : `'${text.replaceAll("'", "''")}'`
}

function sqlBytes(bytes: Uint8Array): string {
  return `X'${Buffer.from(bytes).toString('hex')}'`
}

function fill(template: string, values: (string | number)[]): string {
  return template.replace(/\{(\d)\}/g, (_, i: string) => String(values[Number(i)]))
}

/** Rows for one table, written as multi-row INSERTs of bounded size. */
class TableWriter {
  private rows: string[] = []
  constructor(
    private readonly head: string,
    private readonly out: (sql: string) => void,
  ) {}
  add(...values: string[]): void {
    this.rows.push(`(${values.join(', ')})`)
    if (this.rows.length >= 500) this.flush()
  }
  flush(): void {
    if (this.rows.length === 0) return
    this.out(`${this.head} VALUES ${this.rows.join(', ')};\n`)
    this.rows = []
  }
}

/** Writes a recipe database to `path`, replacing any file there. */
export async function generateRecipeDatabase(path: string, options: GenerateOptions): Promise<GeneratedDatabase> {
  for (const file of [path, `${path}-wal`, `${path}-shm`, `${path}-journal`]) rmSync(file, { force: true })
  const sqlite = spawn('sqlite3', ['-bail', path], { stdio: ['pipe', 'ignore', 'pipe'] })
  let stderr = ''
  sqlite.stderr.setEncoding('utf8').on('data', (chunk: string) => (stderr += chunk))
  const exited = new Promise<number>((resolve, reject) => {
    sqlite.on('error', reject)
    sqlite.on('close', (code) => resolve(code ?? -1))
  })
  sqlite.stdin.on('error', () => undefined) // reported through the exit status
  // Waits while the pipe is full, unless the tool has gone.
  const send = (sql: string) =>
    new Promise<void>((resolve) => {
      if (sqlite.stdin.write(sql)) resolve()
      else {
        sqlite.stdin.once('drain', resolve)
        exited.then(
          () => resolve(),
          () => resolve(),
        )
      }
    })
  const pictures = await writeSql(options, send)
  sqlite.stdin.end()
  const code = await exited
  if (code !== 0) throw new Error(`sqlite3 failed (${code}) writing ${path}: ${stderr.trim()}`)
  return { path, recipes: options.recipes, pictures }
}

/** Sends the whole database as SQL; answers the number of pictures. */
async function writeSql(options: GenerateOptions, emit: (sql: string) => Promise<void>): Promise<number> {
  const rand = random(options.seed ?? 1)
  const pick = <T>(list: readonly T[]): T => list[Math.floor(rand() * list.length)]
  const count = (n: number | [number, number] | undefined, fallback: number) => {
    if (n === undefined) return fallback
    if (typeof n === 'number') return n
    return n[0] + Math.floor(rand() * (n[1] - n[0] + 1))
  }
  const pictureCount = Math.max(1, options.pictures ?? 128)
  let sql = ''
  const out = (text: string) => (sql += text)
  const flush = async () => {
    await emit(sql)
    sql = ''
  }

  // Generation only: the file's later users bring their own settings.
  out('PRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\nBEGIN;\n')
  out(`${MIGRATION_TABLE}\n`)
  for (const m of RecipeMigrations) {
    const checksum = createHash('sha384').update(m.sql, 'utf8').digest()
    out(`${m.sql}\n`)
    out(
      'INSERT INTO _sqlx_migrations (version, description, success, checksum, execution_time) ' +
        `VALUES (${m.version}, ${sqlText(m.description)}, TRUE, ${sqlBytes(checksum)}, ${100000 + m.version});\n`,
    )
  }

  const images = new TableWriter('INSERT INTO images (idimage, kind, width, height, data)', out)
  for (let id = 1; id <= pictureCount; id++) {
    const picture = FIXTURE_PICTURES[(id - 1) % FIXTURE_PICTURES.length]
    images.add(String(id), '2', String(picture.width), String(picture.height), sqlBytes(picture.data))
  }
  images.flush()

  const ingredientNames = [...new Set([...words.MAIN_INGREDIENTS, ...words.PRODUCE, ...words.PANTRY])]
  const ingredientRows = new TableWriter('INSERT INTO ingredients (idingredient, name)', out)
  ingredientNames.forEach((name, i) => ingredientRows.add(String(i + 1), sqlText(name)))
  ingredientRows.flush()
  const toolRows = new TableWriter('INSERT INTO tools (idtool, name)', out)
  words.TOOLS.forEach((name, i) => toolRows.add(String(i + 1), sqlText(name)))
  toolRows.flush()

  const recipes = new TableWriter(
    'INSERT INTO recipes (idrecipe, name, subtitle, description, estimated_time_max, estimated_time_min, calories, thumbnail, imported_path)',
    out,
  )
  const steps = new TableWriter('INSERT INTO recipe_steps (idrecipe, position, short_desc, long_desc, idimage)', out)
  const links = new TableWriter(
    'INSERT INTO recipe_ingredients (idrecipe, idingredient, amount_numer, amount_denom, unit)',
    out,
  )
  const tips = new TableWriter('INSERT INTO recipe_tips (idrecipe, position, tip)', out)
  const tools = new TableWriter('INSERT INTO recipe_tools (idrecipe, idtool)', out)
  const picture = () => String(1 + Math.floor(rand() * pictureCount))
  const ingredientId = (name: string) => ingredientNames.indexOf(name) + 1

  for (let id = 1; id <= options.recipes; id++) {
    const edge = options.edgeCases ? id : 0
    const main = pick(words.MAIN_INGREDIENTS)
    const side = pick(words.PRODUCE)
    const extra = pick(words.PANTRY)
    const adjective = pick(words.ADJECTIVES)
    const name = `${adjective} ${main.replace(/\b\w/g, (c) => c.toUpperCase())} ${pick(words.DISHES)}`
    const minutes = 15 + 5 * Math.floor(rand() * 10)
    let subtitle: string | null = `with ${side} and ${extra}`
    let description: string | null = fill(pick(words.DESCRIPTION_TEMPLATES), [
      adjective.toLowerCase(),
      main,
      side,
      minutes,
    ])
    if (edge === EDGE_RECIPES.nullSubtitle) {
      subtitle = null
      description += ' Finished with quokkaberry.'
    }
    if (edge === EDGE_RECIPES.nullDescription) {
      description = null
      subtitle += ' and wombatfruit'
    }
    recipes.add(
      String(id),
      sqlText(name),
      sqlText(subtitle),
      sqlText(description),
      String(minutes + 10),
      String(minutes),
      String(350 + Math.floor(rand() * 60) * 10),
      picture(),
      sqlText(`recipe-${id}.pdf`),
    )
    if (edge === EDGE_RECIPES.bare) continue

    const stepCount = count(options.steps, 6)
    for (let p = 0; p < stepCount; p++) {
      const ingredient = pick(words.PRODUCE)
      const text =
        `${pick(words.VERBS)} the ${ingredient} in the ${pick(words.TOOLS)} until ${pick(words.DONENESS)}, ` +
        `about ${2 + Math.floor(rand() * 9)} minutes. ${pick(words.VERBS)} in the ${pick(words.PANTRY)} and season to taste.`
      steps.add(
        String(id),
        String(p),
        sqlText(pick(words.STEP_TITLES)),
        sqlText(text),
        rand() < 0.9 ? picture() : 'NULL',
      )
    }
    const ingredientCount = count(options.ingredients, 10)
    for (let i = 0; i < ingredientCount; i++) {
      const [unit, amounts] = pick(UNITS)
      const [n, d] = rand() < 0.9 ? pick(amounts) : [0, 0]
      const idingredient = i === 0 ? ingredientId(main) : 1 + Math.floor(rand() * ingredientNames.length)
      links.add(String(id), String(idingredient), n ? String(n) : 'NULL', d ? String(d) : 'NULL', sqlText(unit))
    }
    const tipCount = count(options.tips, 2)
    for (let p = 0; p < tipCount; p++) {
      tips.add(
        String(id),
        String(p),
        sqlText(fill(pick(words.TIP_TEMPLATES), [pick(words.PRODUCE), pick(words.PANTRY)])),
      )
    }
    const toolCount = count(options.tools, 2)
    for (let t = 0; t < toolCount; t++) tools.add(String(id), String(1 + Math.floor(rand() * words.TOOLS.length)))

    if (edge === EDGE_RECIPES.repeats) {
      const repeated = 'Taste as you go.'
      for (const [p, tip] of [repeated, repeated, '', null].entries())
        tips.add(String(id), String(tipCount + p), sqlText(tip))
      steps.add(String(id), String(stepCount), sqlText('Rest'), sqlText(repeated), 'NULL')
      steps.add(String(id), String(stepCount + 1), sqlText('Rest again'), sqlText(repeated), 'NULL')
      steps.add(String(id), String(stepCount + 2), sqlText('Serve'), 'NULL', 'NULL')
      links.add(String(id), String(ingredientId(main)), '1', '2', sqlText('cup'))
    }
    if (sql.length > 1 << 20) await flush()
  }
  for (const table of [recipes, steps, links, tips, tools]) table.flush()
  out('COMMIT;\n')
  await flush()
  return pictureCount
}
