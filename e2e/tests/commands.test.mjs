// Command mode through the real program: a subcommand imports a folder of
// recipe cards or registers a database, writes its lines to standard output
// and standard error and ends the process with its exit code.
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdtempSync, symlinkSync, writeFileSync } from 'node:fs'
import fs from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'

import { exitWithin, launch, paths, tempDataHome, waitFor, webProcess } from '../lib/harness.mjs'
import { assert, suite, test } from '../lib/runner.mjs'
import { APP_FOLDER } from './viewsSupport.mjs'

const cards = await import(pathToFileURL(path.join(paths.root, 'web/src/testing/cards/cards.mjs')))
const committed = (name) => path.join(paths.root, 'web/src/testing/cards', name)
const BROKEN = 'not a PDF\n'.repeat(40)

async function folderOf(files) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'lw-cards-'))
  for (const [name, content] of Object.entries(files)) {
    if (typeof content === 'string' && content.endsWith('.pdf')) copyFileSync(committed(content), path.join(dir, name))
    else writeFileSync(path.join(dir, name), content)
  }
  return dir
}

// Runs the program with `args`; its exit code and both streams.
async function run(dataHome, args) {
  const proc = launch({ args, env: { XDG_DATA_HOME: dataHome } })
  const { code } = await exitWithin(proc, 120000)
  return { code, stdout: proc.stdout, stderr: proc.stderr }
}

// SQL on a copy of the database file alone, as someone who took only the .db would see it.
function query(dataHome, name, sql) {
  const copy = path.join(mkdtempSync(path.join(os.tmpdir(), 'lw-db-')), name)
  copyFileSync(path.join(dataHome, APP_FOLDER, name), copy)
  return execFileSync('sqlite3', [copy, sql], { encoding: 'utf8' }).trim().split('\n').filter(Boolean)
}

const lines = (text) => text.split('\n').filter(Boolean)

// Width and height from a JPEG's start-of-frame segment.
function jpegSize(bytes) {
  for (let i = 2; i + 9 < bytes.length; i += 2 + ((bytes[i + 2] << 8) | bytes[i + 3]))
    if (bytes[i + 1] >= 0xc0 && bytes[i + 1] <= 0xc2) return [(bytes[i + 7] << 8) | bytes[i + 8], (bytes[i + 5] << 8) | bytes[i + 6]]
  return undefined
}
// Seconds with two significant digits: 0.45, 3.1, 12, 1.2e+2.
const done = /^ {2}Done\. \[in (0\.0*\d\d|\d\.\d|\d\d|\d\.\de\+\d+)s\]$/

// Lines of `text` that match one of the patterns, in order (other output, such as the
// browser's, is left out).
function ours(text, patterns) {
  return lines(text).filter((line) => patterns.some((p) => (typeof p === 'string' ? line === p : p.test(line))))
}

// Each test starts the program several times; a start takes seconds on a busy machine.
const slow = { timeout: 300000 }

// One application-data folder for the suite: the registrations use the imports' databases.
const dataHome = await tempDataHome()

// What a test builds on is made by the first test that needs it, so that any one of them runs alone.
const once = (make) => {
  let made
  return () => (made ??= make())
}

suite('command mode', () => {
  let folder
  const cardsImported = once(async () => {
    folder = await folderOf({
      'normal.pdf': 'normal.pdf',
      'Menu.pdf': 'normal.pdf',
      'flipped.pdf': 'flipped.pdf',
      'broken.pdf': BROKEN,
      'promo.pdf': await cards.makePdf([
        { texts: [{ text: 'Subscribe to fresh boxes', x: 40, top: 100, size: 28 }] },
        { texts: [{ text: 'x', x: 40, top: 100, size: 28 }] },
      ]),
      'notes.txt': 'not a card',
    })
    return run(dataHome, ['import-plated-database', '--database', folder, '--output', 'cards.db'])
  })
  const noCardsImported = once(async () => {
    const dir = await folderOf({ 'notes.txt': 'no cards here' })
    return { dir, ...(await run(dataHome, ['import-plated-database', '--database', dir, '--output', 'refusing.db'])) }
  })

  test('imports a folder of cards: sorted by name, failures reported and skipped, the .db file complete', async () => {
    const { code, stdout, stderr } = await cardsImported()
    assert.equal(code, 0, stderr)
    const importing = (name) => `Importing plated recipe ${name}...`
    assert.deepEqual(
      lines(stdout).map((line) => (done.test(line) ? '  Done.' : line)),
      [
        `Will import 5 plated PDFs in '${folder}' to 'cards.db' (pictures of recipes are currently ignored)`,
        importing('Menu.pdf'),
        '  Done.',
        importing('broken.pdf'),
        importing('flipped.pdf'),
        '  Done.',
        importing('normal.pdf'),
        '  Found existing recipe w/ same name for normal.pdf (recipe name is Chicken Tacos with Lime Crema), skipping.',
        importing('promo.pdf'),
      ],
    )
    assert.deepEqual(ours(stderr, ['object', /Encountered error/, /skipping/]), [
      'object',
      '  Encountered error while trying to import: Invalid PDF structure.',
      '  Recipe cannot be imported now, skipping.',
    ])
    // The write-ahead log was folded into the file before the process ended.
    assert.equal(existsSync(path.join(dataHome, APP_FOLDER, 'cards.db-wal')), false)
    assert.deepEqual(query(dataHome, 'cards.db', 'SELECT name, imported_path, calories FROM recipes ORDER BY idrecipe'), [
      'Chicken Tacos with Lime Crema|Menu.pdf|650',
      'Miso Glazed Salmon|flipped.pdf|540',
    ])
    assert.deepEqual(
      query(dataHome, 'cards.db', `SELECT count(*), sum(i.data IS NOT NULL AND hex(substr(i.data, 1, 2)) = 'FFD8')
        FROM recipe_steps s JOIN images i ON i.idimage = s.idimage`),
      ['10|10'],
    )
    assert.deepEqual(query(dataHome, 'cards.db', "SELECT name FROM recipes_index WHERE recipes_index MATCH 'crema'"), [
      'Chicken Tacos with Lime Crema',
    ])
    assert.equal(existsSync(path.join(dataHome, APP_FOLDER, 'platewright.db')), false, 'the main database is not opened')
  }, slow)

  test('a second run skips the cards it added, before reading them', async () => {
    await cardsImported()
    const { code, stdout } = await run(dataHome, ['import-plated-database', '--database', folder, '--output', 'cards.db'])
    assert.equal(code, 0)
    assert.deepEqual(ours(stdout, [/Found existing/, done]), [
      '  Found existing recipe for Menu.pdf, skipping.',
      '  Found existing recipe for flipped.pdf, skipping.',
      '  Found existing recipe w/ same name for normal.pdf (recipe name is Chicken Tacos with Lime Crema), skipping.',
    ])
    assert.deepEqual(query(dataHome, 'cards.db', 'SELECT count(*) FROM recipes'), ['2'])
  }, slow)

  test('--limit stops after that many cards; 0 or a text without a number sets none', async () => {
    const five = {}
    for (let i = 1; i <= 5; i++) five[`card-${i}.pdf`] = await cards.normalCard({ title: `Dish ${i}`, subtitle: '' })
    const dir = await folderOf(five)
    // Attached with "=": a value that begins with "-" is not taken from the next argument.
    for (const [limit, output, added, stopLine] of [
      ['2', 'two.db', 2, 'Imported 2 recipes, stopping.'],
      ['-1', 'none.db', 0, 'Imported -1 recipes, stopping.'],
      ['abc', 'all.db', 5, undefined],
      ['0', 'zero.db', 5, undefined],
    ]) {
      const { code, stdout } = await run(dataHome, ['import-plated-database', '--database', dir, '--output', output, `--limit=${limit}`])
      assert.equal(code, 0, `limit ${limit}`)
      assert.deepEqual(query(dataHome, output, 'SELECT count(*) FROM recipes'), [String(added)], `limit ${limit}`)
      const out = lines(stdout)
      assert.equal(out.filter((line) => /^Importing/.test(line)).length, added, `limit ${limit}`)
      if (stopLine) assert.equal(out[out.length - 1], stopLine, `limit ${limit}`)
      else assert.ok(!out.some((line) => /stopping/.test(line)), `limit ${limit}`)
    }
  }, slow)

  test('--bail ends the run at the first broken card with 1, keeping what was added before it', async () => {
    const dir = await folderOf({ 'a.pdf': 'normal.pdf', 'b.pdf': BROKEN, 'c.pdf': 'flipped.pdf' })
    const { code, stdout, stderr } = await run(dataHome, [
      'import-plated-database',
      '--database',
      dir,
      '--output',
      'bail.db',
      '--bail',
    ])
    assert.equal(code, 1)
    assert.deepEqual(ours(stderr, [/Encountered error/, 'Bailing!']), [
      '  Encountered error while trying to import: Invalid PDF structure.',
      'Bailing!',
    ])
    assert.ok(!stdout.includes('c.pdf'))
    assert.deepEqual(query(dataHome, 'bail.db', 'SELECT name FROM recipes'), ['Chicken Tacos with Lime Crema'])
  }, slow)

  test('--limit counts the cards added and those declined, not those skipped or failed', async () => {
    const dir = await folderOf({
      'a.pdf': await cards.makePdf([
        { texts: [{ text: 'Subscribe to fresh boxes', x: 40, top: 100, size: 28 }] },
        { texts: [{ text: 'x', x: 40, top: 100, size: 28 }] },
      ]),
      'b.pdf': BROKEN,
      'c.pdf': 'normal.pdf',
      'd.pdf': 'normal.pdf',
      'e.pdf': 'flipped.pdf',
      'f.pdf': await cards.normalCard({ title: 'Never Read', subtitle: '' }),
    })
    const { code, stdout } = await run(dataHome, ['import-plated-database', '--database', dir, '--output', 'counted.db', '--limit', '3'])
    assert.equal(code, 0)
    assert.deepEqual(
      lines(stdout).map((line) => (done.test(line) ? '  Done.' : line)),
      [
        `Will import 6 plated PDFs in '${dir}' to 'counted.db' (pictures of recipes are currently ignored)`,
        ...['a', 'b', 'c'].map((n) => `Importing plated recipe ${n}.pdf...`),
        '  Done.',
        'Importing plated recipe d.pdf...',
        '  Found existing recipe w/ same name for d.pdf (recipe name is Chicken Tacos with Lime Crema), skipping.',
        'Importing plated recipe e.pdf...',
        '  Done.',
        'Imported 3 recipes, stopping.',
      ],
    )
  }, slow)

  test('a folder without cards imports nothing and ends with 0', async () => {
    const { dir, code, stdout } = await noCardsImported()
    assert.equal(code, 0)
    assert.deepEqual(lines(stdout), [`Will import 0 plated PDFs in '${dir}' to 'refusing.db' (pictures of recipes are currently ignored)`])
  }, slow)

  test('with --bail, a card that cannot be added ends the run with 1 and leaves none of its rows', async () => {
    // The empty import made the file; its steps are refused from now on.
    await noCardsImported()
    execFileSync('sqlite3', [
      path.join(dataHome, APP_FOLDER, 'refusing.db'),
      "CREATE TRIGGER refuse_steps BEFORE INSERT ON recipe_steps BEGIN SELECT RAISE(ABORT, 'steps refused'); END",
    ])
    const dir = await folderOf({ 'a.pdf': 'normal.pdf', 'b.pdf': 'flipped.pdf' })
    const { code, stdout, stderr } = await run(dataHome, [
      'import-plated-database', '--database', dir, '--output', 'refusing.db', '--bail',
    ])
    assert.equal(code, 1)
    assert.deepEqual(ours(stderr, [/Encountered error/, 'Bailing!']), [
      '  Encountered error while trying to add recipe: error returned from database: steps refused',
      'Bailing!',
    ])
    assert.ok(!stdout.includes('b.pdf'))
    assert.deepEqual(
      query(dataHome, 'refusing.db', `SELECT (SELECT count(*) FROM recipes), (SELECT count(*) FROM images),
        (SELECT count(*) FROM recipe_ingredients), (SELECT count(*) FROM recipes_index)`),
      ['0|0|0|0'],
    )
  }, slow)

  test('a sub-folder named like a card ends the run with 1 at that entry, with or without --bail', async () => {
    const dir = await folderOf({ 'a.pdf': 'normal.pdf', 'c.pdf': 'flipped.pdf' })
    await fs.mkdir(path.join(dir, 'b.pdf'))
    for (const [output, bail] of [['folder.db', []], ['folder-bail.db', ['--bail']]]) {
      const { code, stdout, stderr } = await run(dataHome, ['import-plated-database', '--database', dir, '--output', output, ...bail])
      assert.equal(code, 1, output)
      const out = lines(stdout)
      assert.equal(out[out.length - 1], 'Importing plated recipe b.pdf...', output)
      assert.ok(!/Encountered error|Bailing/.test(stderr), output)
      assert.deepEqual(query(dataHome, output, 'SELECT imported_path FROM recipes'), ['a.pdf'], output)
    }
  }, slow)

  test('a FIFO or a link to a device named like a card ends the run at once with 1, naming that file', async () => {
    const specials = {
      fifo: (at) => execFileSync('mkfifo', [at]),
      zero: (at) => symlinkSync('/dev/zero', at),
    }
    for (const [kind, make] of Object.entries(specials)) {
      const dir = await folderOf({ 'a.pdf': 'normal.pdf', 'c.pdf': 'flipped.pdf' })
      const special = path.join(dir, 'b.pdf')
      make(special)
      const output = `special-${kind}.db`
      const { code, stdout, stderr } = await run(dataHome, ['import-plated-database', '--database', dir, '--output', output])
      assert.equal(code, 1, kind)
      const out = lines(stdout)
      assert.equal(out[out.length - 1], 'Importing plated recipe b.pdf...', kind)
      assert.ok(lines(stderr).includes(`'${special}' is not a regular file`), `${kind}: ${stderr}`)
      assert.deepEqual(query(dataHome, output, 'SELECT imported_path FROM recipes'), ['a.pdf'], kind)
    }
  }, slow)

  test('a card with a 1-bit picture is stored without that picture', async () => {
    const gray = { left: 0, top: 0, width: 700, height: 500, pixelWidth: 64, pixelHeight: 64, format: 'gray1' }
    const dir = await folderOf({ 'gray.pdf': await cards.normalCard({ frontPictures: [gray] }) })
    const { code, stderr } = await run(dataHome, ['import-plated-database', '--database', dir, '--output', 'gray.db'])
    assert.equal(code, 0, stderr)
    assert.deepEqual(query(dataHome, 'gray.db', 'SELECT name, thumbnail IS NULL FROM recipes'), ['Chicken Tacos with Lime Crema|1'])
    assert.deepEqual(
      query(dataHome, 'gray.db', `SELECT count(*), sum(typeof(i.data) = 'blob' AND hex(substr(i.data, 1, 2)) = 'FFD8')
        FROM recipe_steps s JOIN images i ON i.idimage = s.idimage`),
      ['6|6'],
    )
    assert.deepEqual(query(dataHome, 'gray.db', 'SELECT count(*) FROM images'), ['6'])
  }, slow)

  test("cards read ahead keep the order: each card's lines, its notes on standard error among them, and its pictures' ids", async () => {
    const gray = { left: 0, top: 0, width: 700, height: 500, pixelWidth: 64, pixelHeight: 64, format: 'gray1' }
    const dir = await folderOf({
      'a.pdf': await cards.normalCard({ title: 'Dish A', subtitle: '' }),
      'b.pdf': await cards.normalCard({ title: 'Dish B', subtitle: '', frontPictures: [gray] }),
      'c.pdf': await cards.flippedCard({ title: 'Bowl C' }),
      'd.pdf': BROKEN,
      'e.pdf': await cards.normalCard({ title: 'Dish E', subtitle: '' }),
    })
    // Both streams into one file, so that their lines' order shows.
    const file = path.join(mkdtempSync(path.join(os.tmpdir(), 'lw-output-')), 'output.txt')
    const handle = await fs.open(file, 'w')
    let code
    try {
      const args = ['import-plated-database', '--database', dir, '--output', 'ahead.db']
      ;({ code } = await exitWithin(launch({ args, env: { XDG_DATA_HOME: dataHome }, output: handle.fd }), 120000))
    } finally {
      await handle.close()
    }
    const output = await fs.readFile(file, 'utf8')
    assert.equal(code, 0, output)
    const importing = (name) => `Importing plated recipe ${name}...`
    assert.deepEqual(
      ours(output, [/^Importing/, done, /^WARNING/, 'object', /Encountered error/]).map((line) =>
        done.test(line) ? '  Done.' : line.replace(/ image .*/, ' image …'),
      ),
      [
        importing('a.pdf'),
        '  Done.',
        importing('b.pdf'),
        'WARNING: unknown imgData format for image …',
        '  Done.',
        importing('c.pdf'),
        '  Done.',
        importing('d.pdf'),
        'object',
        '  Encountered error while trying to import: Invalid PDF structure.',
        importing('e.pdf'),
        '  Done.',
      ],
    )
    // Each card's step pictures, then its picture, numbered on from the card before.
    assert.deepEqual(
      query(dataHome, 'ahead.db', `SELECT r.imported_path, (SELECT group_concat(idimage, ',') FROM
        (SELECT idimage FROM recipe_steps s WHERE s.idrecipe = r.idrecipe ORDER BY position)), r.thumbnail
        FROM recipes r ORDER BY r.idrecipe`),
      ['a.pdf|1,2,3,4,5,6|7', 'b.pdf|8,9,10,11,12,13|', 'c.pdf|14,15,16,17|18', 'e.pdf|19,20,21,22,23,24|25'],
    )
  }, slow)

  test('the window of a run draws nothing, so its page runs without a compositor or a software renderer', async () => {
    // The run is held (stopped) once it is at b.pdf, with three cards still to read: its page has
    // loaded and imported a.pdf by then, and its web process stays while the threads are read.
    const dir = await folderOf({ 'a.pdf': 'normal.pdf', 'b.pdf': 'normal.pdf', 'c.pdf': 'normal.pdf', 'd.pdf': 'normal.pdf', 'e.pdf': 'normal.pdf' })
    const proc = launch({ args: ['import-plated-database', '--database', dir, '--output', 'still.db'], env: { XDG_DATA_HOME: dataHome } })
    let threads
    try {
      await waitFor(() => proc.stdout.includes('Importing plated recipe b.pdf...'), { timeout: 120000, what: 'the run at b.pdf' })
      process.kill(proc.pid, 'SIGSTOP')
      const { pid } = await webProcess(proc.pid)
      assert.ok(pid > 0, 'a web process')
      const tasks = await fs.readdir(`/proc/${pid}/task`)
      threads = await Promise.all(tasks.map((task) => fs.readFile(`/proc/${pid}/task/${task}/comm`, 'utf8').catch(() => '')))
    } finally {
      process.kill(proc.pid, 'SIGCONT')
    }
    const { code } = await exitWithin(proc, 120000)
    assert.equal(code, 0, proc.stderr)
    assert.deepEqual(
      threads.map((name) => name.trim()).filter((name) => /Compositor|llvmpipe/.test(name)),
      [],
    )
  }, slow)

  test('cards with large or broken pictures, hair-apart positions and odd page counts: every step kept, or the card refused with its reason', async () => {
    const front = (title) => ({
      texts: [{ text: title, x: 40, top: 600, size: 28 }],
      pictures: [{ left: 0, top: 0, width: 700, height: 500 }],
    })
    // Step 4's photo of 17 Mpx is beyond what the PDF reader decodes.
    const photo = { 4: { pixelWidth: 4200, pixelHeight: 4100, format: 'blank' } }
    const dir = await folderOf({
      'big.pdf': await cards.normalCard({ title: 'Big Photo', subtitle: '', stepPictures: photo }),
      'big-flipped.pdf': await cards.flippedCard({ title: 'Big Flipped', stepPictures: { 2: photo[4] } }),
      'cut.pdf': await cards.normalCard({ title: 'Cut Short', subtitle: '', stepPictures: { 4: { cut: 300 } } }),
      'converted.pdf': await cards.normalCard({ title: 'Converted', subtitle: '', inverseMatrices: true }),
      'one.pdf': await cards.makePdf([front('Lonely Front')]),
      'three.pdf': await cards.normalCard({ title: 'Three Pages', subtitle: '', morePages: [front('A Leaflet')] }),
      'two-fronts.pdf': await cards.makePdf([front('Front A'), front('Front B')]),
    })
    const { code, stdout, stderr } = await run(dataHome, ['import-plated-database', '--database', dir, '--output', 'edges.db'])
    assert.equal(code, 0, stderr)
    assert.deepEqual(
      ours(stdout, [/^Importing/, done]).map((line) => (done.test(line) ? '  Done.' : line)),
      [
        'Importing plated recipe big-flipped.pdf...',
        '  Done.',
        'Importing plated recipe big.pdf...',
        '  Done.',
        'Importing plated recipe converted.pdf...',
        '  Done.',
        'Importing plated recipe cut.pdf...',
        'Importing plated recipe one.pdf...',
        'Importing plated recipe three.pdf...',
        '  Done.',
        'Importing plated recipe two-fronts.pdf...',
      ],
    )
    assert.deepEqual(ours(stderr, [/Encountered error/, /^NOTE/, /no recipe card's back/, /skipping/, /WARNING/]), [
      '  Encountered error while trying to import: The picture of step 4 on page 2 of this file (cut.pdf) cannot be read: Bad encoding in flate stream',
      '  Encountered error while trying to import: A recipe card has two pages; this file (one.pdf) has 1.',
      'NOTE: this file (three.pdf) has 3 pages; only the first two, a recipe card\'s, were read.',
      "  The second page of this file (two-fronts.pdf) is no recipe card's back: it has none of the headings Ingredients, You'll Need and Recipe Tips.",
      '  Recipe cannot be imported now, skipping.',
    ])
    // Every step with its title and its picture, the large one's stored at 800 pixels wide.
    assert.deepEqual(
      query(dataHome, 'edges.db', `SELECT imported_path, count(*), group_concat(short_desc, '|'), sum(jpeg), group_concat(size, ',')
        FROM (SELECT r.imported_path, s.short_desc, hex(substr(i.data, 1, 2)) = 'FFD8' AS jpeg, i.width || 'x' || i.height AS size
          FROM recipes r JOIN recipe_steps s ON s.idrecipe = r.idrecipe JOIN images i ON i.idimage = s.idimage
          ORDER BY r.imported_path, s.position)
        GROUP BY imported_path ORDER BY imported_path`),
      [
        'big-flipped.pdf|4|1. Cook the rice|2. Make the glaze|3. Roast the salmon|4. Serve|4|60x34,4200x4100,60x34,60x34',
        'big.pdf|6|1. Prepare the vegetables|2. Make the crema|3. Sear the chicken|4. Warm the tortillas|5. Assemble|6. Serve|6|60x34,60x34,60x34,4200x4100,60x34,60x34',
        'converted.pdf|6|1. Prepare the vegetables|2. Make the crema|3. Sear the chicken|4. Warm the tortillas|5. Assemble|6. Serve|6|60x34,60x34,60x34,60x34,60x34,60x34',
        'three.pdf|6|1. Prepare the vegetables|2. Make the crema|3. Sear the chicken|4. Warm the tortillas|5. Assemble|6. Serve|6|60x34,60x34,60x34,60x34,60x34,60x34',
      ],
    )
    // The large photo's JPEG is 800 pixels wide, as its start-of-frame segment says.
    const [jpeg] = query(dataHome, 'edges.db', `SELECT hex(i.data) FROM recipes r JOIN recipe_steps s ON s.idrecipe = r.idrecipe
      JOIN images i ON i.idimage = s.idimage WHERE r.imported_path = 'big.pdf' AND i.width = 4200`)
    assert.deepEqual(jpegSize(Buffer.from(jpeg, 'hex')), [800, 781])
  }, slow)

  test('every check refuses with its message and exit code 1, before anything is written', async () => {
    const fresh = await tempDataHome()
    const cases = [
      [['import-plated-database', '--output', 'platewright.db'], "Cannot import recipes directly into platewright.db, you're supposed to use a different one."],
      [['import-plated-database', '--database', folder], 'No output database specified!'],
      [['import-plated-database', '--database', folder, '--output='], 'No output database specified!'],
      [['import-plated-database', '--database', folder, '--output', 'recipes.DB'], '--output file must end in .db'],
      [['import-plated-database', '--database', '/nonexistent/cards', '--output', 'x.db'], 'path /nonexistent/cards does not exist'],
      [['import-plated-database', '--output', 'x.db'], /^invalid args `path` for command `exists`/],
      [['register-database', '--database', 'cards.db'], 'Invalid name supplied: null.'],
      [['register-database', '--name', 'Cards', '--database='], 'No database path supplied.'],
    ]
    for (const [args, message] of cases) {
      const { code, stdout, stderr } = await run(fresh, args)
      assert.equal(code, 1, `${args.join(' ')}: ${stderr}`)
      const failure = ours(stderr, [message])
      assert.equal(failure.length, 1, `${args.join(' ')}: ${stderr}`)
      assert.equal(stdout, '', args.join(' '))
    }
    const files = await fs.readdir(path.join(fresh, APP_FOLDER)).catch(() => [])
    // Only the registrations open the main database; no import writes its output.
    assert.deepEqual(files.filter((f) => f.endsWith('.db')), ['platewright.db'])
  }, slow)

  test('register-database registers and indexes a database, lists the registry, and fails on a second registration', async () => {
    const register = (...args) => run(dataHome, ['register-database', ...args])
    await cardsImported()
    // Two dishes, as the --limit test leaves them.
    if (!existsSync(path.join(dataHome, APP_FOLDER, 'two.db'))) {
      const dir = await folderOf({ 'a.pdf': 'normal.pdf', 'b.pdf': 'flipped.pdf' })
      assert.equal((await run(dataHome, ['import-plated-database', '--database', dir, '--output', 'two.db'])).code, 0)
    }
    let result = await register('--database', 'cards.db', '--name', 'Cards')
    assert.equal(result.code, 0, result.stderr)
    assert.deepEqual(lines(result.stdout), ['Done.', 'Registered databases:', '  cards.db [name = Cards, desc = no description given]'])
    result = await register('--database', 'two.db', '--name', 'Two', '--desc', 'Two dishes')
    assert.equal(result.code, 0, result.stderr)
    const listing = [
      'Done.',
      'Registered databases:',
      '  cards.db [name = Cards, desc = no description given]',
      '  two.db [name = Two, desc = Two dishes]',
    ]
    assert.deepEqual(lines(result.stdout), listing)
    assert.deepEqual(query(dataHome, 'platewright.db', 'SELECT iddatabase, count(*) FROM recipes_index GROUP BY iddatabase'), [
      '1|2',
      '2|2',
    ])

    result = await register('--database', 'cards.db', '--name', 'Again')
    assert.equal(result.code, 1)
    assert.deepEqual(lines(result.stdout), listing)
    assert.equal(ours(result.stderr, [/^Failed to register cards\.db: .*UNIQUE/]).length, 1, result.stderr)
  }, slow)
})
