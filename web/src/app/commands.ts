// Command mode: a subcommand on the command line runs here instead of the
// views, reports on standard output and standard error, and ends the process
// with its exit code.
import { messageOf } from '../clients/bridge'
import type { Matches } from '../clients/cli'
import { type DiskEntry, exists, readBinaryFile, readDir } from '../clients/fs'
import { exit } from '../clients/process'
import { ewrite, write } from '../clients/stdout'
import { Connections, ConnectionsClass, MAIN_DATABASE_NAME, PathProviderClass } from '../data/connections'
import { RecipeDatabasesStore, RecipeDatabasesStoreClass } from '../data/databases'
import { type CardImage, type CardRecipe, importPlatedPdfRecipe } from '../data/cards'
import { type ImageRecord, type NewRecipe, RecipesStoreClass } from '../data/recipes'

type Handler = (matches: Matches) => Promise<number>

function argument(matches: Matches, name: string): string | null {
  const value = matches.subcommand?.matches.args[name]?.value
  return typeof value === 'string' ? value : null
}

function flag(matches: Matches, name: string): boolean {
  return matches.subcommand?.matches.args[name]?.value === true
}

function failureText(error: unknown): string {
  const { message, stack } = (error ?? {}) as { message?: unknown; stack?: unknown }
  return `${message ?? error}\n${stack ?? ''}`
}

/** The limit's leading whole number; none for 0 or a text without one. */
function readLimit(text: string | null): number | undefined {
  if (!text) return undefined
  const limit = Number.parseInt(text, 10)
  return Number.isNaN(limit) || limit === 0 ? undefined : limit
}

// A picture the parser could not encode (a 1-bit one) has no bytes to store: the recipe goes without it.
function storedImage(image: CardImage | undefined): ImageRecord | null {
  return image?.data ? { kind: image.kind, width: image.width, height: image.height, data: image.data } : null
}

function newRecipe(card: CardRecipe, importedPath: string): NewRecipe {
  return {
    name: card.name,
    subtitle: card.subtitle,
    description: card.description,
    ...(card.estimatedTime ? { estimatedTime: card.estimatedTime } : {}),
    calories: card.calories ?? null,
    thumbnail: storedImage(card.thumbnail),
    importedPath,
    steps: card.steps.map((step) => ({
      short_desc: step.short_desc,
      long_desc: step.long_desc,
      image: storedImage(step.image),
    })),
    ingredients: card.ingredients.map(({ name, amount, unit }) => ({ name, ...(amount ? { amount } : {}), unit })),
    requiredTools: card.requiredTools,
    tips: card.tips,
  }
}

const byName = (a: { name?: string | null }, b: { name?: string | null }) =>
  a.name! < b.name! ? -1 : a.name! > b.name! ? 1 : 0

async function importPlatedDatabase(matches: Matches): Promise<number> {
  const database = argument(matches, 'database')
  const output = argument(matches, 'output')
  const bail = flag(matches, 'bail')
  const limit = readLimit(argument(matches, 'limit'))

  if (output === MAIN_DATABASE_NAME)
    throw new Error(
      `Cannot import recipes directly into ${MAIN_DATABASE_NAME}, you're supposed to use a different one.`,
    )
  if (!output) throw new Error('No output database specified!')
  if (!output.endsWith('.db')) throw new Error('--output file must end in .db')
  // A missing folder argument is refused by the file-system service itself.
  if (!(await exists(database as string))) throw new Error(`path ${database} does not exist`)

  // The output has its own stores, apart from the application's shared ones.
  const paths = new PathProviderClass()
  paths.databaseName = output
  const connections = new ConnectionsClass(paths)
  await connections.connectPrimary()
  try {
    const databases = new RecipeDatabasesStoreClass(connections)
    await databases.init()
    const recipes = new RecipesStoreClass(connections, databases)
    return await importCards(recipes, database!, output, limit, bail)
  } finally {
    // The process ends without closing anything itself: closing here folds the
    // write-ahead log into the file, so the .db file alone holds every recipe.
    await connections.disconnectPrimary()
  }
}

// What a card's turn needs before its writes: whether its file was imported
// before, and else the parser's answer (or failure) with the notes it made.
interface Reading {
  found: boolean
  notes: string[]
  parsed?: { card: CardRecipe | null } | { error: unknown }
}

// A card read ahead of its turn: `done` when read, `sent` once the page's share
// of its work is done (its pixels are with the image service) or it has ended.
// A failure to look up or read its file fails the whole run, at its turn.
interface CardRead {
  done: Promise<Reading>
  sent: Promise<void>
}

function readCard(recipes: RecipesStoreClass, entry: DiskEntry): CardRead {
  let sent!: () => void
  const handed = new Promise<void>((resolve) => (sent = resolve))
  const done = (async (): Promise<Reading> => {
    const notes: string[] = []
    try {
      if ((await recipes.findRecipeByImportPathHint(entry.name!)) !== undefined) return { found: true, notes }
      // A file that cannot be read (a folder named *.pdf) ends the whole run, unlike a card that cannot be parsed.
      const bytes = await readBinaryFile(entry.path)
      try {
        const card = await importPlatedPdfRecipe(bytes, {
          report: async (note) => void notes.push(note),
          sent,
          file: entry.name ?? undefined,
        })
        return { found: false, notes, parsed: { card } }
      } catch (error) {
        return { found: false, notes, parsed: { error } }
      }
    } finally {
      sent()
    }
  })()
  // Its failure is taken at its turn, or dropped with a run that ends before it.
  done.catch(() => undefined)
  return { done, sent: handed }
}

// The card read once `after` is: its parse waits for the page to be free of the one before.
function readAfter(after: Promise<void>, start: () => CardRead): CardRead {
  const read = after.then(start)
  const done = read.then((r) => r.done)
  done.catch(() => undefined)
  return { done, sent: read.then((r) => r.sent) }
}

async function importCards(
  recipes: RecipesStoreClass,
  database: string,
  output: string,
  limit: number | undefined,
  bail: boolean,
): Promise<number> {
  const entries = (await readDir(database)).filter((entry) => entry.name?.endsWith('.pdf')).sort(byName)
  await write(
    `Will import ${entries.length} plated PDFs in '${database}' to '${output}' (pictures of recipes are currently ignored)`,
  )
  // The next card is read while this one is encoded and written by the services:
  // it starts once this one's pixels are sent, so the page parses one card at a
  // time. Its lines wait for its turn, and nothing of it is written before then,
  // so the writes keep the cards' order.
  let ahead: CardRead | undefined
  try {
    let imported = 0
    for (const [i, entry] of entries.entries()) {
      const name = entry.name!
      if (limit !== undefined && imported >= limit) {
        await write(`Imported ${limit} recipes, stopping.`)
        break
      }
      const start = performance.now()
      await write(`Importing plated recipe ${name}...`)
      const reading = ahead ?? readCard(recipes, entry)
      // Not read ahead when this card may be the last one the limit lets in.
      const next = entries[i + 1]
      const readsAhead = next !== undefined && (limit === undefined || imported + 1 < limit)
      ahead = readsAhead ? readAfter(reading.sent, () => readCard(recipes, next)) : undefined
      const { found, notes, parsed } = await reading.done
      if (found) {
        await write(`  Found existing recipe for ${name}, skipping.`)
        continue
      }
      for (const note of notes) await ewrite(note)
      if (parsed && 'error' in parsed) {
        const { error } = parsed
        await ewrite(typeof error)
        await ewrite(`  Encountered error while trying to import: ${failureText(error)}`)
        if (bail) {
          await ewrite('Bailing!')
          return 1
        }
        continue
      }
      const card = parsed!.card
      if (card === null) {
        await ewrite('  Recipe cannot be imported now, skipping.')
        imported++
        continue
      }
      const recipe = newRecipe(card, name)
      try {
        if ((await recipes.findRecipeByName(recipe.name)) !== undefined) {
          await write(`  Found existing recipe w/ same name for ${name} (recipe name is ${recipe.name}), skipping.`)
          continue
        }
        await recipes.add(recipe)
        await write(`  Done. [in ${((performance.now() - start) / 1000).toPrecision(2)}s]`)
      } catch (error) {
        await ewrite(`  Encountered error while trying to add recipe: ${failureText(error)}`)
        if (bail) {
          await ewrite('Bailing!')
          return 1
        }
        continue
      }
      imported++
    }
    return 0
  } finally {
    // A card read ahead past the run's end has ended (its pictures destroyed) before the database closes.
    await ahead?.done.catch(() => undefined)
  }
}

async function registerDatabase(matches: Matches): Promise<number> {
  const database = argument(matches, 'database')
  const name = argument(matches, 'name')
  const desc = argument(matches, 'desc')
  await Connections.connectPrimary()
  try {
    if (!name) throw new Error(`Invalid name supplied: ${name}.`)
    if (!database) throw new Error('No database path supplied.')
    await RecipeDatabasesStore.init()
    let failure: Error | undefined
    try {
      await RecipeDatabasesStore.register({
        name,
        description: desc || 'no description given',
        relative_path: database,
      })
    } catch (error) {
      failure = new Error(`Failed to register ${database}: ${messageOf(error)}`)
    }
    await write('Done.')
    await write('Registered databases:')
    const secondaries = RecipeDatabasesStore.secondaries
    for (const id of [...secondaries.keys()].sort((a, b) => a - b)) {
      const row = secondaries.get(id)!
      await write(`  ${row.relative_path} [name = ${row.name}, desc = ${row.description}]`)
    }
    if (failure) throw failure
    return 0
  } finally {
    // As for an import: the registration is in the .db file itself when the process ends.
    await Connections.disconnectPrimary()
  }
}

const commands: Readonly<Record<string, Handler>> = {
  'import-plated-database': importPlatedDatabase,
  'register-database': registerDatabase,
}

/** Runs the subcommand's handler; its exit code, or 1 after writing why it failed. */
export async function executeCommand(matches: Matches): Promise<number> {
  try {
    const name = matches.subcommand?.name ?? ''
    const handler = Object.hasOwn(commands, name) ? commands[name] : undefined
    if (!handler) throw new Error(`no such command: '${name}'`)
    return await handler(matches)
  } catch (error) {
    const message = messageOf(error)
    console.error(message)
    await ewrite(message).catch(() => undefined)
    return 1
  }
}

export async function executeCommandAndExit(matches: Matches): Promise<void> {
  const code = await executeCommand(matches)
  // Not waited for: the process ends before it answers.
  exit(code).catch((error: unknown) => console.error(`exit: ${messageOf(error)}`))
}
