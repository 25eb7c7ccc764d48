// The bundle download lifecycle through the headless host, with a loopback
// server standing in for the file-sharing host.
import { execFileSync } from 'node:child_process'
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  statSync,
  truncateSync,
  writeFileSync,
} from 'node:fs'
import { createServer } from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { setTransport } from '../clients/bridge'
import { Downloader, type Progress } from '../clients/download'
import { appDataDir } from '../clients/path'
import { type BundleServer, startBundleServer } from '../testing/bundleServer.mjs'
import { generateRecipeDatabase } from '../testing/recipeDatabases'
import { startHeadless } from '../testing/headless'
import { useHeadless } from '../testing/useHeadless'
import { type Bundle, RecipeBundlesStoreClass } from './bundles'
import { BundleDownloadsStoreClass, STATUS_STARTED, STATUS_UNREGISTERED } from './bundleDownloads'
import { ConnectionsClass, PathProviderClass } from './connections'
import { RecipeDatabasesStoreClass } from './databases'
import { readPersistedMealplan } from './mealplan'
import { RecipesStoreClass } from './recipes'
import { newRecipe } from './storeFixture'

// The loopback server is never reached through a proxy of the machine.
const NO_PROXY = { no_proxy: '127.0.0.1' }
const ctx = useHeadless({ env: NO_PROXY })
const work = mkdtempSync(join(tmpdir(), 'lw-bundles-'))
let server: BundleServer
let appData: string
// The recipe databases the server hands out, and a recipe name of each.
const files = { big: join(work, 'big.db'), small: join(work, 'small.db') }
let zipBytes: Buffer
let bigNames: string[]

function sqlite(file: string, query: string): string[] {
  return execFileSync('sqlite3', [file, query], { encoding: 'utf8' })
    .split('\n')
    .filter((l) => l !== '')
}

beforeAll(async () => {
  server = await startBundleServer()
  appData = await appDataDir()
  mkdirSync(appData, { recursive: true })
  await generateRecipeDatabase(files.big, { recipes: 40, seed: 5 })
  await generateRecipeDatabase(files.small, { recipes: 2, seed: 9 })
  bigNames = sqlite(files.big, 'SELECT name FROM recipes ORDER BY idrecipe')
  // Only safe names ending in ".db" count: the larger text file and the
  // upper-case ".DB" copy of the big database are not candidates.
  const staging = join(work, 'staging')
  mkdirSync(join(staging, 'inner'), { recursive: true })
  writeFileSync(join(staging, 'a.db'), readFileSync(files.small))
  writeFileSync(join(staging, 'inner', 'recipes.db'), readFileSync(files.big))
  writeFileSync(join(staging, 'z.db'), readFileSync(files.small))
  writeFileSync(join(staging, 'README.txt'), Buffer.alloc(readFileSync(files.big).length * 2, 'x'))
  writeFileSync(join(staging, 'BIGGER.DB'), Buffer.concat([readFileSync(files.big), readFileSync(files.big)]))
  execFileSync(
    'zip',
    ['-q', '-r', join(work, 'bundle.zip'), 'a.db', 'inner/recipes.db', 'z.db', 'README.txt', 'BIGGER.DB'],
    {
      cwd: staging,
    },
  )
  zipBytes = readFileSync(join(work, 'bundle.zip'))
})
afterAll(() => server.close())

let mains = 0
interface Stores {
  connections: ConnectionsClass
  registry: RecipeDatabasesStoreClass
  downloads: BundleDownloadsStoreClass
  recipes: RecipesStoreClass
}
async function openStores(bundles: Bundle[], mainPath = join(work, `main-${++mains}.db`)): Promise<Stores> {
  const paths = new PathProviderClass()
  paths.databaseName = mainPath
  const connections = new ConnectionsClass(paths)
  await connections.connectPrimary()
  const registry = new RecipeDatabasesStoreClass(connections)
  await registry.init()
  const downloads = new BundleDownloadsStoreClass(
    connections,
    new RecipeBundlesStoreClass(bundles),
    registry,
    Downloader,
  )
  await downloads.init()
  return { connections, registry, downloads, recipes: new RecipesStoreClass(connections, registry) }
}

let bundles = 0
function bundle(name: string, file: string): Bundle {
  return {
    name,
    description: `Recipes of ${name}`,
    authoritativeUri: `${server.origin}/s/${++bundles}/${file}?raw=1`,
    thumbnailImageUri: `${server.origin}/thumb.jpeg`,
    thumbnailAlt: 'a box',
  }
}
const pathOf = (b: Bundle) => new URL(b.authoritativeUri).pathname

async function until(what: string, test: () => boolean | Promise<boolean>, ms = 120000): Promise<void> {
  const end = Date.now() + ms
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 20))
  }
}

// Downloads and waits for the completion to end; answers the progress entries seen.
async function downloadAndSettle(s: Stores, b: Bundle): Promise<Progress[]> {
  const seen: Progress[] = []
  const timer = setInterval(() => {
    const p = s.downloads.downloadProgresses.get(b.authoritativeUri)
    if (p && (seen.length === 0 || seen[seen.length - 1].totalDownloaded !== p.totalDownloaded)) seen.push({ ...p })
  }, 1)
  try {
    await s.downloads.download(b)
    await until('the completion', () => !s.downloads.downloadProgresses.has(b.authoritativeUri))
  } finally {
    clearInterval(timer)
  }
  return seen
}

async function statusRows(s: Stores) {
  return s.connections.requirePrimary().fetch('SELECT bundle_authoritative_uri, download_status FROM bundle_downloads')
}

async function found(s: Stores, name: string): Promise<number[]> {
  await s.recipes.reset([`"${name}"`])
  return s.recipes.recipes.filter((r) => r.name === name).map((r) => r.iddatabase)
}

describe('bundle downloads', () => {
  it('a zip bundle: progress, the largest .db entry extracted, the archive gone, registered and searchable', async () => {
    const s = await openStores([])
    const b = bundle('Big Box', 'big-box.db.zip')
    server.serve(pathOf(b), zipBytes)
    const stdoutBefore = ctx.host.stdoutText().length
    const seen = await downloadAndSettle(s, b)

    expect(seen[0]).toEqual({ totalSize: 0, totalDownloaded: 0 })
    expect(seen.at(-1)).toEqual({ totalSize: zipBytes.length, totalDownloaded: zipBytes.length })
    expect(s.downloads.errorMessages.get(b.authoritativeUri)).toBeUndefined()
    expect(ctx.host.stdoutText().slice(stdoutBefore)).toBe(
      'found 3 files in big-box.zip that end in .db. assuming inner/recipes.db is the right one since it is the largest file.\n',
    )
    expect(sqlite(join(appData, 'big-box.db'), 'SELECT name FROM recipes ORDER BY idrecipe')).toEqual(bigNames)
    expect(existsSync(join(appData, 'big-box.zip'))).toBe(false)
    const [row] = [...s.registry.secondaries.values()]
    expect(row).toMatchObject({
      name: 'Big Box',
      relative_path: 'big-box.db',
      bundle_authoritative_uri: b.authoritativeUri,
    })
    expect(await found(s, bigNames[7])).toContain(row.iddatabase)
    expect(await statusRows(s)).toEqual([])
  })

  it('a bare .db bundle is registered as it came, after leftover side files of its name are removed', async () => {
    const s = await openStores([])
    const b = bundle('Plain', 'plain')
    server.serve(pathOf(b), readFileSync(files.big))
    // The write-ahead log of an earlier file of that name, with a commit not
    // yet checkpointed: SQLite would replay it into the new file.
    execFileSync('python3', [
      '-c',
      `import shutil, sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute('PRAGMA journal_mode=WAL'); c.execute('PRAGMA wal_autocheckpoint=0')
c.execute('CREATE TABLE recipes (name TEXT)'); c.execute("INSERT INTO recipes VALUES ('stale')")
shutil.copy(sys.argv[1] + '-wal', sys.argv[2]); shutil.copy(sys.argv[1] + '-shm', sys.argv[3])`,
      join(work, 'earlier.db'),
      join(appData, 'plain.db-wal'),
      join(appData, 'plain.db-shm'),
    ])
    await downloadAndSettle(s, b)
    expect(s.downloads.errorMessages.get(b.authoritativeUri)).toBeUndefined()
    expect(sqlite(join(appData, 'plain.db'), 'SELECT name FROM recipes ORDER BY idrecipe')).toEqual(bigNames)
    const [row] = [...s.registry.secondaries.values()]
    expect(row.relative_path).toBe('plain.db')
    expect(await found(s, bigNames[3])).toContain(row.iddatabase)
  })

  it.each([
    [
      'an HTML error page saved as the archive',
      'page.db.zip',
      Buffer.from('<html>no such link</html>'),
      /^invalid Zip archive: /,
    ],
    [
      'an HTML error page saved as the database',
      'page.db',
      Buffer.from('<html>no such link</html>'.repeat(40)),
      /is not a recipe database: .*not a database/,
    ],
    ['an archive with no .db entry', 'nothing.db.zip', null, /holds no recipe database/],
  ])('%s fails on the card, registers nothing and keeps its status row', async (_case, file, bytes, message) => {
    const s = await openStores([])
    const b = bundle('Broken', file)
    let body = bytes
    if (!body) {
      execFileSync('zip', ['-q', '-j', join(work, 'nothing.zip'), join(work, 'staging', 'README.txt')])
      body = readFileSync(join(work, 'nothing.zip'))
    }
    server.serve(pathOf(b), body)
    await downloadAndSettle(s, b)
    expect(s.downloads.errorMessages.get(b.authoritativeUri)).toMatch(message)
    expect(s.registry.secondaries.size).toBe(0)
    expect(await statusRows(s)).toEqual([
      { bundle_authoritative_uri: b.authoritativeUri, download_status: STATUS_UNREGISTERED },
    ])
  })

  it('a retry after a failed extraction reads the new archive, not the one left behind', async () => {
    const s = await openStores([])
    const b = bundle('Second Try', 'second.db.zip')
    server.serve(pathOf(b), Buffer.from('<html>try later</html>'))
    await downloadAndSettle(s, b)
    expect(s.downloads.errorMessages.get(b.authoritativeUri)).toMatch(/^invalid Zip archive/)
    expect(existsSync(join(appData, 'second-try.zip'))).toBe(true)

    server.serve(pathOf(b), zipBytes)
    await downloadAndSettle(s, b)
    expect(s.downloads.errorMessages.get(b.authoritativeUri)).toBeUndefined()
    expect([...s.registry.secondaries.values()].map((r) => r.relative_path)).toEqual(['second-try.db'])
    // The archive left behind was kept aside while the new one came, and is gone with it.
    expect(readdirSync(appData).filter((f) => f.startsWith('second-try.'))).toEqual(['second-try.db'])
  })

  it('a download error shows on the card, deletes the status row, and the next attempt starts afresh', async () => {
    const mainPath = join(work, 'afresh-main.db')
    // The first answer breaks off halfway, leaving a partial file; the later ones are whole.
    const ranges: (string | null)[] = []
    const half = Math.floor(zipBytes.length / 2)
    const cutting = createServer((req, res) => {
      ranges.push(req.headers.range ?? null)
      res.writeHead(200, { 'Content-Length': zipBytes.length })
      if (ranges.length === 1) res.write(zipBytes.subarray(0, half), () => res.destroy())
      else res.end(zipBytes)
    })
    await new Promise<void>((resolve) => cutting.listen(0, '127.0.0.1', resolve))
    try {
      const b = {
        ...bundle('Cut', 'cut.db.zip'),
        authoritativeUri: `http://127.0.0.1:${(cutting.address() as AddressInfo).port}/cut.db.zip`,
      }
      const s = await openStores([b], mainPath)
      await s.downloads.download(b)
      expect(s.downloads.errorMessages.get(b.authoritativeUri)).toBeTruthy()
      expect(s.downloads.downloadProgresses.has(b.authoritativeUri)).toBe(false)
      expect(await statusRows(s)).toEqual([])

      // The next start resumes nothing; the download asked for again fetches the whole file.
      const again = await openStores([b], mainPath)
      expect(again.downloads.inProgressDownloads).toEqual([])
      await downloadAndSettle(again, b)
      expect(again.downloads.errorMessages.get(b.authoritativeUri)).toBeUndefined()
      expect(ranges).toEqual([null, null])
      expect(again.registry.secondaries.size).toBe(1)
    } finally {
      cutting.closeAllConnections()
      await new Promise((resolve) => cutting.close(resolve))
    }
  })

  it('a completion that no new download can mend deletes its status row and keeps the reason on the card', async () => {
    const s = await openStores([])
    const b = bundle('Taken', 'taken.db.zip')
    server.serve(pathOf(b), zipBytes, { holdAfter: 10 })
    void s.downloads.download(b)
    await until(
      'the download held',
      () => s.downloads.downloadProgresses.get(b.authoritativeUri)?.totalDownloaded === 10,
    )
    // While the file comes, another registration takes its database's name.
    await generateRecipeDatabase(join(appData, 'taken.db'), { recipes: 1 })
    await s.registry.register({ name: 'Mine', description: null, relative_path: 'taken.db' })
    server.release()
    await until('the completion', () => s.downloads.errorMessages.has(b.authoritativeUri))
    expect(s.downloads.errorMessages.get(b.authoritativeUri)).toBe(
      "The taken.db file already exists with the recipes for the Mine database. The Taken bundle can't be downloaded until that database is removed.",
    )
    await until('the status row gone', async () => (await statusRows(s)).length === 0)
  })

  it('a start with the status row of a registered bundle drops the row and downloads nothing', async () => {
    const mainPath = join(work, 'left-row-main.db')
    const b = bundle('Left Row', 'left-row.db.zip')
    server.serve(pathOf(b), zipBytes)
    const s = await openStores([b], mainPath)
    await downloadAndSettle(s, b)
    // As a kill right after the registration committed leaves it.
    await s.downloads.updateDownloadStatus(b, STATUS_UNREGISTERED)
    server.requests.length = 0
    const again = await openStores([b], mainPath)
    expect(await statusRows(again)).toEqual([])
    expect(again.downloads.inProgressDownloads).toEqual([])
    expect(again.downloads.downloadProgresses.has(b.authoritativeUri)).toBe(false)
    expect(again.downloads.errorMessages.get(b.authoritativeUri)).toBeUndefined()
    expect(server.requests).toEqual([])
  })

  it('of two largest entries of one size the later is taken', async () => {
    const s = await openStores([])
    const b = bundle('Tie', 'tie.db.zip')
    const staging = join(work, 'tie')
    mkdirSync(staging, { recursive: true })
    writeFileSync(join(staging, 'first.db'), readFileSync(files.big))
    writeFileSync(join(staging, 'second.db'), readFileSync(files.big))
    // Same length, so the file keeps its size.
    sqlite(join(staging, 'second.db'), `UPDATE recipes SET name = 'Z' || substr(name, 2) WHERE idrecipe = 1`)
    expect(readFileSync(join(staging, 'second.db')).length).toBe(readFileSync(join(staging, 'first.db')).length)
    execFileSync('zip', ['-q', join(work, 'tie.zip'), 'first.db', 'second.db'], { cwd: staging })
    server.serve(pathOf(b), readFileSync(join(work, 'tie.zip')))
    await downloadAndSettle(s, b)
    expect(s.downloads.errorMessages.get(b.authoritativeUri)).toBeUndefined()
    expect(sqlite(join(appData, 'tie.db'), 'SELECT name FROM recipes WHERE idrecipe = 1')).toEqual([
      `Z${bigNames[0].slice(1)}`,
    ])
  })

  it('a download cut short by the end of the program resumes from its partial file at the next start', async () => {
    const dataHome = mkdtempSync(join(tmpdir(), 'lw-resume-'))
    const mainPath = join(work, 'resume-main.db')
    const b = bundle('Resumed', 'resumed.db.zip')
    const other = bundle('Not Here', 'other.db.zip')
    const half = Math.floor(zipBytes.length / 2)
    server.serve(pathOf(b), zipBytes, { holdAfter: half })

    const first = startHeadless({ dataHome, env: NO_PROXY })
    setTransport(first)
    try {
      mkdirSync(await appDataDir(), { recursive: true })
      const s = await openStores([b], mainPath)
      await s.connections
        .requirePrimary()
        .execute('INSERT INTO bundle_downloads VALUES (?, ?)', [other.authoritativeUri, STATUS_STARTED])
      void s.downloads.download(b)
      await until(
        'half the file',
        () => s.downloads.downloadProgresses.get(b.authoritativeUri)?.totalDownloaded === half,
      )
      await first.close(2000)
    } finally {
      setTransport(ctx.host)
    }

    const second = startHeadless({ dataHome, env: NO_PROXY })
    setTransport(second)
    try {
      const folder = await appDataDir()
      expect(readdirSync(folder).filter((f) => f.startsWith('resumed.zip_'))).toHaveLength(1)
      server.requests.length = 0
      server.serve(pathOf(b), zipBytes)
      const s = await openStores([b], mainPath)
      expect(s.downloads.inProgressDownloads.map((r) => r.bundle_authoritative_uri).sort()).toEqual(
        [b.authoritativeUri, other.authoritativeUri].sort(),
      )
      await until('the resumed bundle registered', () => s.registry.secondaries.size === 1)
      // Its status row goes after the registration, once the completion ends.
      await until('the completion', () => !s.downloads.downloadProgresses.has(b.authoritativeUri))
      expect(server.requests).toEqual([{ path: pathOf(b), range: `bytes=${half}-` }])
      expect(sqlite(join(folder, 'resumed.db'), 'SELECT name FROM recipes ORDER BY idrecipe')).toEqual(bigNames)
      // The catalogue lacks the other bundle: its row stays untouched.
      expect(await statusRows(s)).toEqual([
        { bundle_authoritative_uri: other.authoritativeUri, download_status: STATUS_STARTED },
      ])
    } finally {
      setTransport(ctx.host)
      await second.close()
    }
  })
})

describe('a damaged bundle database', () => {
  // A main database with one recipe of its own, and a bare .db bundle downloaded and registered.
  async function ownedBundle(slug: string, source: string) {
    const mainPath = join(work, `${slug}-main.db`)
    const b = bundle(`${slug} box`, `${slug}-box.db`)
    server.serve(pathOf(b), readFileSync(source))
    const s = await openStores([b], mainPath)
    await s.recipes.add(newRecipe(`Main ${slug}`))
    await downloadAndSettle(s, b)
    const [row] = [...s.registry.secondaries.values()]
    return { mainPath, b, s, row, file: join(appData, `${slug}-box.db`) }
  }

  it('is set apart at the next start: the main recipes and plan stay, its entries wait, and a new download registers it again under its id', async () => {
    const owned = await ownedBundle('broken', files.big)
    const { mainPath, b, row, file } = owned
    let s = owned.s
    await s.connections.forget(row.iddatabase)
    truncateSync(file, Math.floor(statSync(file).size / 2))

    s = await openStores([b], mainPath)
    expect([...s.registry.damaged.keys()]).toEqual([row.iddatabase])
    await s.recipes.reset([])
    expect(s.recipes.recipes.map((r) => r.name)).toEqual(['Main broken'])
    expect(await found(s, bigNames[3])).toEqual([])
    const plan = await readPersistedMealplan(
      [
        { iddatabase: row.iddatabase, idrecipe: 4, substitutions: [], quantity: 1 },
        { iddatabase: 0, idrecipe: 1, substitutions: [], quantity: 2 },
      ],
      s.recipes,
    )
    expect([plan.chosen.map((c) => c.recipe.name), plan.keptAside.map((k) => k.index), plan.dropped]).toEqual([
      ['Main broken'],
      [0],
      0,
    ])

    // Not owned: the download is allowed, replaces the file and keeps the id.
    await downloadAndSettle(s, b)
    expect(s.downloads.errorMessages.get(b.authoritativeUri)).toBeUndefined()
    expect([[...s.registry.damaged.keys()], [...s.registry.secondaries.keys()]]).toEqual([[], [row.iddatabase]])
    expect(await found(s, bigNames[3])).toEqual([row.iddatabase])
    const again = await readPersistedMealplan(
      [{ iddatabase: row.iddatabase, idrecipe: 4, substitutions: [], quantity: 1 }],
      s.recipes,
    )
    expect(again.chosen.map((c) => c.recipe.name)).toEqual([bigNames[3]])
  })

  it('a read that fails after the start sets the database apart and the page keeps the other recipes', async () => {
    const { s, row, file } = await ownedBundle('later', files.small)
    // The open connection reads a file that was cut short underneath it.
    await s.connections.connectSecondary(row)
    truncateSync(file, 1024)
    await s.recipes.reset([])
    expect([s.recipes.recipes.map((r) => r.name), [...s.registry.damaged.keys()]]).toEqual([
      ['Main later'],
      [row.iddatabase],
    ])
  })
})

describe('download guards', () => {
  it('two requests at once: the second is refused as in progress, and the card keeps the running download', async () => {
    const s = await openStores([])
    const b = bundle('Twice', 'twice.db.zip')
    server.serve(pathOf(b), zipBytes)
    const first = s.downloads.download(b)
    await expect(s.downloads.download(b)).rejects.toThrow('Unexpected: a download is currently in progress for Twice.')
    await first
    await until('the completion', () => !s.downloads.downloadProgresses.has(b.authoritativeUri))
    expect(s.downloads.errorMessages.get(b.authoritativeUri)).toBeUndefined()
    expect(s.registry.secondaries.size).toBe(1)
  })

  it.each([
    [
      'registered already',
      'Plated',
      'plated.db.zip',
      { relative_path: 'elsewhere.db', own: true },
      'The Plated Bundle has already been downloaded and registered.',
    ],
    ['not an absolute address', 'Plated', null, null, 'Invalid authoritative URI: /s/plated.db.zip'],
    [
      'its download file registered',
      'Plated',
      'plated.db.zip',
      { relative_path: 'plated.zip' },
      "The plated.zip file already exists with the recipes for the Mine database. The Plated bundle can't be downloaded until that database is removed.",
    ],
    [
      'its database file registered',
      'Plated',
      'plated.db.zip',
      { relative_path: 'plated.db' },
      "The plated.db file already exists with the recipes for the Mine database. The Plated bundle can't be downloaded until that database is removed.",
    ],
    [
      'its database file registered by absolute path',
      'Plated',
      'plated.db.zip',
      { relative_path: 'ABS/plated.db' },
      "The plated.db file already exists with the recipes for the Mine database. The Plated bundle can't be downloaded until that database is removed.",
    ],
    [
      'its file the main database',
      'Main',
      'main',
      'MAIN',
      "The main.db file is the main recipe database. The Main bundle can't be downloaded until it is renamed.",
    ],
  ])('%s: refused, shown on the card, nothing written or fetched', async (_case, name, file, registered, message) => {
    const main = registered === 'MAIN' ? join(appData, 'main.db') : undefined
    const s = await openStores([], main)
    const b = file ? bundle(name, file) : { ...bundle(name, 'x'), authoritativeUri: '/s/plated.db.zip' }
    if (registered && registered !== 'MAIN') {
      const row = registered as { relative_path: string; own?: boolean }
      const path = row.relative_path.replace('ABS', appData)
      // A sound file: a damaged one is no owner.
      if (row.own) writeFileSync(join(appData, row.relative_path), readFileSync(files.small))
      await s.connections
        .requirePrimary()
        .execute(
          'INSERT INTO secondary_databases (name, description, relative_path, bundle_authoritative_uri) VALUES (?, ?, ?, ?)',
          ['Mine', null, path, row.own ? b.authoritativeUri : null],
        )
      await s.registry.init()
    }
    writeFileSync(join(appData, 'plated.db'), 'registered database')
    server.requests.length = 0
    await expect(s.downloads.download(b)).rejects.toThrow(message)
    expect(s.downloads.errorMessages.get(b.authoritativeUri)).toBe(message)
    expect(s.downloads.downloadProgresses.has(b.authoritativeUri)).toBe(false)
    expect(await statusRows(s)).toEqual([])
    expect(server.requests).toEqual([])
    expect(readFileSync(join(appData, 'plated.db'), 'utf8')).toBe('registered database')
  })
})
