// Command mode through the real program: a subcommand imports a folder of
// recipe cards or registers a database, writes its lines to standard output
// and standard error and ends the process with its exit code.
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdtempSync, writeFileSync } from 'node:fs'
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

suite('command mode', () => {
  let folder

  test('imports a folder of cards: sorted by name, failures reported and skipped, the .db file complete', async () => {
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
    const { code, stdout, stderr } = await run(dataHome, ['import-plated-database', '--database', folder, '--output', 'cards.db'])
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
    const dir = await folderOf({ 'notes.txt': 'no cards here' })
    const { code, stdout } = await run(dataHome, ['import-plated-database', '--database', dir, '--output', 'refusing.db'])
    assert.equal(code, 0)
    assert.deepEqual(lines(stdout), [`Will import 0 plated PDFs in '${dir}' to 'refusing.db' (pictures of recipes are currently ignored)`])
  }, slow)

  test('with --bail, a card that cannot be added ends the run with 1 and leaves none of its rows', async () => {
    // The empty import above made the file; its steps are refused from now on.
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
    // The run waits at b.pdf, a pipe, until it is written: the page has loaded and imported a.pdf by then.
    const dir = await folderOf({ 'a.pdf': 'normal.pdf' })
    const pipe = path.join(dir, 'b.pdf')
    execFileSync('mkfifo', [pipe])
    const proc = launch({ args: ['import-plated-database', '--database', dir, '--output', 'still.db'], env: { XDG_DATA_HOME: dataHome } })
    let threads
    try {
      await waitFor(() => proc.stdout.includes('Importing plated recipe b.pdf...'), { timeout: 120000, what: 'the run at b.pdf' })
      const { pid } = await webProcess(proc.pid)
      assert.ok(pid > 0, 'a web process')
      const tasks = await fs.readdir(`/proc/${pid}/task`)
      threads = await Promise.all(tasks.map((task) => fs.readFile(`/proc/${pid}/task/${task}/comm`, 'utf8').catch(() => '')))
    } finally {
      await fs.writeFile(pipe, BROKEN)
    }
    const { code } = await exitWithin(proc, 120000)
    assert.equal(code, 0, proc.stderr)
    assert.deepEqual(
      threads.map((name) => name.trim()).filter((name) => /Compositor|llvmpipe/.test(name)),
      [],
    )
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
