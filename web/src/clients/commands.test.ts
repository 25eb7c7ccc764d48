// Every call a client makes is one its service declares (commands.json in
// the service's folder; the core's own services' in host/core/commands/):
// the command is declared, every key sent is declared with the kind of the
// value sent, and every key the command needs is sent. A native test holds
// the services' reads to the same declarations.
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, expect, test } from 'vitest'
import { clientCommandNames } from '../testing/clientSources'
import { type BytePart, setTransport } from './bridge'
import * as cli from './cli'
import { crc32_iscsi } from './crc'
import { Database } from './database'
import { Downloader } from './download'
import { emit, listen } from './event'
import * as fs from './fs'
import { FilterType, Image, ImageType } from './image'
import { appDataDir, BaseDirectory, join as joinPaths } from './path'
import * as processClient from './process'
import * as shell from './shell'
import * as stdout from './stdout'
import { Zip, ZipReader, ZipWriter } from './zip'

type Declarations = Record<string, Record<string, Record<string, string>>>

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..')

function declarations(): Declarations {
  const read = (path: string) => JSON.parse(readFileSync(path, 'utf8')) as Record<string, Record<string, string>>
  const out: Declarations = {}
  for (const entry of readdirSync(join(ROOT, 'services'), { withFileTypes: true }))
    if (entry.isDirectory()) out[entry.name] = read(join(ROOT, 'services', entry.name, 'commands.json'))
  for (const file of readdirSync(join(ROOT, 'host', 'core', 'commands')))
    out[file.replace(/\.json$/, '')] = read(join(ROOT, 'host', 'core', 'commands', file))
  return out
}

// The kind a value travels as, in the declarations' words.
function kindOf(value: unknown): string {
  if (value === null) return 'null'
  if (typeof value === 'string') return value.startsWith('__CHANNEL__:') ? 'channel' : 'string'
  if (typeof value === 'number') return Number.isInteger(value) ? 'integer' : 'number'
  if (typeof value === 'boolean') return 'boolean'
  if (value instanceof Uint8Array) return 'bytes'
  return Array.isArray(value) ? 'array' : 'object'
}

// "string", "integer?" (may be left out or null), "string|array" (either);
// a number takes an integer too, and a text a channel's reference.
function takes(declared: string, kind: string): boolean {
  const optional = declared.endsWith('?')
  const kinds = declared.replace(/\?$/, '').split('|')
  if (kinds.includes('any') || kinds.includes(kind)) return true
  if (kind === 'null') return optional
  return (kind === 'integer' && kinds.includes('number')) || (kind === 'channel' && kinds.includes('string'))
}

interface Sent {
  cmd: string
  args: Record<string, unknown>
}

const sent: Sent[] = []
function record(cmd: string, args: unknown, parts: BytePart[] = []): Promise<unknown> {
  const values = { ...(args as Record<string, unknown>), ...Object.fromEntries(parts.map((p) => [p.key, p.bytes])) }
  // As JSON carries them: a key whose value is undefined is not sent.
  sent.push({ cmd, args: Object.fromEntries(Object.entries(values).filter(([, v]) => v !== undefined)) })
  return Promise.resolve(1)
}
setTransport({ send: (cmd, args) => record(cmd, args), sendBytes: record, onEvent: () => {} })
afterAll(() => setTransport({ send: () => Promise.reject(new Error('no transport')), onEvent: () => {} }))

// Each client function once, and again where it sends other keys.
const calls: (() => Promise<unknown>)[] = [
  () => cli.getMatches(),
  () => crc32_iscsi('text'),
  () => Database.load('sqlite:a.db', [{ version: 1, description: 'first', sql: 'SELECT 1' }]),
  () => new Database(1).fetch('SELECT ?', [1]),
  () => new Database(1).fetch('SELECT 1', [], { timeLimitMs: 50 }),
  () => new Database(1).execute('DELETE FROM t', [], { timeLimitMs: 50 }),
  () => new Database(1).execute('DELETE FROM t'),
  () => new Database(1).close(),
  () => new Downloader('https://example.org/a', 'a.zip', 'a1').start(),
  () => new Downloader('https://example.org/a', 'a.zip', 'a1').start(true),
  () => Downloader.cancel('a1'),
  async () => (await listen('name', () => {}))(),
  () => emit('name', { a: 1 }),
  () => emit('name'),
  () => fs.readBinaryFile('a', { dir: BaseDirectory.AppData }),
  () => fs.readDir('a', { dir: BaseDirectory.AppData, recursive: true }),
  () => fs.removeFile('a'),
  () => fs.exists('a', { dir: BaseDirectory.AppData }),
  ...[ImageType.Rgb, ImageType.Rgba].map((type) => async () => {
    const image = await Image.from_vec(type, 1, 1, new Uint8Array(4))
    await image.resize(2, 2, FilterType.Lanczos3)
    await image.info()
    await image.bytes().catch(() => null)
    await image.encode_jpeg(80).catch(() => null)
    await image.destroy()
  }),
  ...(['jpeg', 'deflate'] as const).map(
    (format) => () =>
      Image.decode_scaled({ format, data: new Uint8Array(4), width: 4, height: 4, components: 3, predictor: 1 }, 2, 2),
  ),
  () => appDataDir(),
  () => joinPaths('a', 'b'),
  () => processClient.exit(3),
  () => shell.open('https://example.org'),
  () => shell.open('a.pdf', 'xdg-open'),
  () => stdout.write('line'),
  () => stdout.ewrite('line'),
  () => Zip.read('a.zip'),
  () => new ZipReader(1).len(),
  () => new ZipReader(1).fileByIndex(0),
  () => new ZipReader(1).extractFile(0, 'out', true),
  () => new ZipReader(1).close(),
  () => Zip.write('a.zip'),
  () => new ZipWriter(1).addFile('a', 'in/a'),
  () => new ZipWriter(1).addFile('a', 'in/a', 'Deflated', 6),
  () => new ZipWriter(1).finish(),
]

// What is wrong with one call, against the declarations.
function faults(declared: Declarations, { cmd, args }: Sent): string[] {
  const [, service, command] = /^plugin:([^|]+)\|(.+)$/.exec(cmd) ?? []
  const keys = declared[service]?.[command]
  if (!keys) return [`${cmd}: not declared`]
  const found: string[] = []
  for (const [key, value] of Object.entries(args)) {
    if (!(key in keys)) found.push(`${cmd}: sends \`${key}\`, which it does not declare`)
    else if (!takes(keys[key], kindOf(value))) found.push(`${cmd}: \`${key}\` is ${keys[key]}, sent ${kindOf(value)}`)
  }
  for (const [key, kind] of Object.entries(keys))
    if (!kind.endsWith('?') && !(key in args)) found.push(`${cmd}: leaves out \`${key}\``)
  return found
}

test('every call of every client is one its service declares, with the keys and kinds declared', async () => {
  // The recorded answer (1) is no answer some clients can read: what they
  // sent counts, not what they made of it.
  for (const call of calls) await call().catch(() => undefined)
  // Every name written in a client was called above.
  expect([...new Set(sent.map((s) => s.cmd))].sort()).toEqual(clientCommandNames())
  const declared = declarations()
  expect(sent.flatMap((s) => faults(declared, s))).toEqual([])
})

test('a call is held to its declaration both ways', () => {
  const declared: Declarations = {
    zip: { read: { filePath: 'string' }, write: { targetFile: 'string', level: 'integer?' } },
  }
  const cases: [Sent, string[]][] = [
    [{ cmd: 'plugin:zip|read', args: { filePath: 'a' } }, []],
    [{ cmd: 'plugin:zip|write', args: { targetFile: 'a', level: null } }, []],
    [
      { cmd: 'plugin:zip|read', args: { filepath: 'a' } },
      ['plugin:zip|read: sends `filepath`, which it does not declare', 'plugin:zip|read: leaves out `filePath`'],
    ],
    [{ cmd: 'plugin:zip|read', args: { filePath: 1 } }, ['plugin:zip|read: `filePath` is string, sent integer']],
    [
      { cmd: 'plugin:zip|write', args: { targetFile: 'a', level: 0.5 } },
      ['plugin:zip|write: `level` is integer?, sent number'],
    ],
    [{ cmd: 'plugin:zip|len', args: {} }, ['plugin:zip|len: not declared']],
    [{ cmd: 'plugin:fs|exists', args: {} }, ['plugin:fs|exists: not declared']],
  ]
  for (const [call, expected] of cases) expect(faults(declared, call), JSON.stringify(call)).toEqual(expected)
})
