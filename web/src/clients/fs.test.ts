import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { availableParallelism, tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { useHeadless } from '../testing/useHeadless'
import { ServiceError, invoke, messageOf } from './bridge'
import { Database } from './database'
import { exists, readBinaryFile, readDir, removeFile } from './fs'
import { BaseDirectory } from './path'

const headless = useHeadless()
const dir = mkdtempSync(join(tmpdir(), 'lw-fs-page-'))
afterAll(() => rmSync(dir, { recursive: true, force: true }))
const at = (name: string) => join(dir, name)
const appData = () => join(headless.host.dataHome, 'com.ladlewise.desktop')

describe('fs service from the page', () => {
  it('writes, reads, copies, renames and removes files', async () => {
    await expect(invoke('plugin:fs|write_file', { path: at('a.bin'), contents: [0, 7, 255] })).resolves.toBeNull()
    expect([...readFileSync(at('a.bin'))]).toEqual([0, 7, 255])
    await expect(readBinaryFile(at('a.bin'))).resolves.toEqual(new Uint8Array([0, 7, 255]))
    writeFileSync(at('empty'), '')
    await expect(readBinaryFile(at('empty'))).resolves.toEqual(new Uint8Array())
    writeFileSync(at('t.txt'), 'h\u00e9llo')
    await expect(invoke('plugin:fs|read_text_file', { path: at('t.txt') })).resolves.toBe('h\u00e9llo')
    await expect(invoke('plugin:fs|copy_file', { source: at('t.txt'), destination: at('c.txt') })).resolves.toBeNull()
    await expect(invoke('plugin:fs|rename_file', { oldPath: at('c.txt'), newPath: at('r.txt') })).resolves.toBeNull()
    expect(readFileSync(at('r.txt'), 'utf8')).toBe('h\u00e9llo')
    expect(existsSync(at('c.txt'))).toBe(false)
    await expect(removeFile(at('r.txt'))).resolves.toBeNull()
    await expect(exists(at('r.txt'))).resolves.toBe(false)
  })

  it('creates, lists and removes folders', async () => {
    const top = at('top')
    await expect(
      invoke('plugin:fs|create_dir', { path: join(top, 'sub'), options: { recursive: true } }),
    ).resolves.toBeNull()
    writeFileSync(join(top, 'sub', 'f'), 'x')
    await expect(readDir(top, { recursive: true })).resolves.toEqual([
      { path: join(top, 'sub'), name: 'sub', children: [{ path: join(top, 'sub', 'f'), name: 'f' }] },
    ])
    await expect(readDir(top)).resolves.toEqual([{ path: join(top, 'sub'), name: 'sub', children: [] }])
    await expect(invoke('plugin:fs|remove_dir', { path: top })).rejects.toThrow(
      new ServiceError('plugin:fs|remove_dir', `path: ${top} (non recursive)`),
    )
    await expect(invoke('plugin:fs|remove_dir', { path: top, options: { recursive: true } })).resolves.toBeNull()
    expect(existsSync(top)).toBe(false)
  })

  it('takes bare names in the application-data folder with dir 14', async () => {
    mkdirSync(appData(), { recursive: true })
    writeFileSync(join(appData(), 'bundle.zip'), 'z')
    await expect(exists('bundle.zip', { dir: BaseDirectory.AppData })).resolves.toBe(true)
    // Without options the name is looked up in the working directory.
    await expect(exists('bundle.zip')).resolves.toBe(false)
    await expect(removeFile('bundle.zip', { dir: BaseDirectory.AppData })).resolves.toBeNull()
    expect(existsSync(join(appData(), 'bundle.zip'))).toBe(false)
  })

  it('answers metadata with its keys in order', async () => {
    writeFileSync(at('m.txt'), '12345')
    const m = await invoke<Record<string, unknown>>('plugin:fs|metadata', { path: at('m.txt') })
    expect(Object.keys(m)).toEqual([
      'accessedAtMs',
      'createdAtMs',
      'modifiedAtMs',
      'isDir',
      'isFile',
      'isSymlink',
      'size',
      'permissions',
      'fileAttributes',
    ])
    expect(m).toMatchObject({ isDir: false, isFile: true, isSymlink: false, size: 5, permissions: { readonly: false } })
  })

  it('a FIFO or a link to a device is refused at once, so reads of them hold no worker from the database', async () => {
    execFileSync('mkfifo', [at('x.pdf')])
    symlinkSync('/dev/zero', at('zero.pdf'))
    // More reads than the runtime has workers, then a database request.
    const reads = Array.from({ length: 4 * availableParallelism() }, (_, i) => at(i % 2 ? 'x.pdf' : 'zero.pdf'))
    const failures = await Promise.all(reads.map((path) => readBinaryFile(path).then(() => 'read', messageOf)))
    expect(new Set(failures)).toEqual(
      new Set([`'${at('x.pdf')}' is not a regular file`, `'${at('zero.pdf')}' is not a regular file`]),
    )
    const db = await Database.load('sqlite:fifo-neighbour.db', [])
    await expect(db.fetch('SELECT 1 AS one')).resolves.toEqual([{ one: 1 }])
    await db.close()
  })

  it('passes the failure texts on', async () => {
    await expect(readBinaryFile(at('missing'))).rejects.toThrow(
      new ServiceError('plugin:fs|read_file', `path: ${at('missing')}`),
    )
    await expect(readDir(`${dir}/../x`)).rejects.toThrow(
      new ServiceError(
        'plugin:fs|read_dir',
        'invalid args `path` for command `read_dir`: cannot traverse directory, rewrite the path without the use of `../`',
      ),
    )
    await expect(invoke('plugin:fs|metadata', { path: at('missing') })).rejects.toThrow(
      new ServiceError('plugin:fs|metadata', 'No such file or directory'),
    )
  })
})
