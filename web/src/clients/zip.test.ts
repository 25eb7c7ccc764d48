import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { beforeAll, describe, expect, it } from 'vitest'
import { countCommands } from '../testing/commandCounts'
import { useHeadless } from '../testing/useHeadless'
import { Zip, ZipReader, ZipWriter } from './zip'
import { ServiceError } from './bridge'

const headless = useHeadless()
// Real archives made by other tools, shared with the native tests.
const fixtures = resolve(dirname(fileURLToPath(import.meta.url)), '../../../services/zip/tests/fixtures')
const appDir = () => join(headless.host.dataHome, 'com.ladlewise.desktop')
const numbers = Array.from({ length: 700 }, (_, i) => `${i + 1}\n`).join('')

describe('zip client', () => {
  // The service never creates the folder; the page's start-up does.
  beforeAll(() => mkdirSync(appDir(), { recursive: true }))

  it('reads entries and extracts them into the data folder', async () => {
    const reader = await Zip.read(join(fixtures, 'infozip-stored.zip'))
    expect(await reader.len()).toBe(3)
    const info = await reader.fileByIndex(1)
    expect(Object.keys(info)).toEqual(['version_made_by', 'enclosed_name', 'size', 'is_dir', 'is_file'])
    expect(info).toEqual({
      version_made_by: [3, 0],
      enclosed_name: 'numbers.txt',
      size: 2692,
      is_dir: false,
      is_file: true,
    })
    expect((await reader.fileByIndex(2)).is_dir).toBe(true)

    await reader.extractFile(1, 'numbers.txt', true)
    expect(readFileSync(join(appDir(), 'numbers.txt'), 'utf8')).toBe(numbers)
    await expect(reader.extractFile(0, 'numbers.txt')).rejects.toThrow(
      new ServiceError('plugin:zip|extract_file', "cannot extract to 'numbers.txt', the file already exists"),
    )
    await expect(reader.fileByIndex(3)).rejects.toThrow(
      new ServiceError('plugin:zip|zip_file_by_index', 'specified file not found in archive'),
    )

    await reader.close()
    // close keeps the handle; the service no longer knows it.
    expect(reader.handle).toBeTruthy()
    await expect(reader.len()).rejects.toThrow(
      new ServiceError('plugin:zip|zip_len', 'unexpected: invalid handle found'),
    )
    await reader.close()
    await expect(Zip.read(join(fixtures, 'tiny.zip'))).rejects.toThrow(
      new ServiceError('plugin:zip|read', 'invalid Zip archive: Invalid zip header'),
    )
  })

  it('writes an archive that reads back', async () => {
    const source = join(appDir(), 'source.txt')
    writeFileSync(source, numbers)
    const writer = await Zip.write('made.zip')
    await writer.addFile(source, 'default.txt')
    await writer.addFile('source.txt', 'dir/zstd.txt', 'Zstd', 7)
    await expect(writer.addFile(source, 'x', 'zstd')).rejects.toThrow(
      new ServiceError('plugin:zip|add_file', "invalid compression method requested: 'zstd'"),
    )
    await writer.finish()
    await expect(writer.finish()).rejects.toThrow(new ServiceError('plugin:zip|finish', 'ZipWriter was already closed'))
    await expect(Zip.write('made.zip')).rejects.toThrow(
      new ServiceError('plugin:zip|write', "cannot extract to 'made.zip', the file already exists"),
    )

    const reader = await Zip.read('made.zip')
    expect(await reader.len()).toBe(2)
    expect((await reader.fileByIndex(1)).enclosed_name).toBe('dir/zstd.txt')
    await reader.extractFile(1, 'back.txt')
    expect(readFileSync(join(appDir(), 'back.txt'), 'utf8')).toBe(numbers)
  })

  it('refuses a missing handle without a request', async () => {
    const counts = countCommands(headless.host)
    const cases: [() => Promise<unknown>, string][] = [
      [() => new ZipReader(null).len(), 'ZipReader already destroyed'],
      [() => new ZipReader(0).fileByIndex(0), 'ZipReader already destroyed'],
      [() => new ZipReader(undefined).extractFile(0, 'x', true), 'ZipReader already destroyed'],
      [() => new ZipReader(null).close(), 'ZipReader already destroyed'],
      [() => new ZipWriter(null).addFile('a', 'b'), 'ZipWriter already destroyed'],
      [() => new ZipWriter(0).finish(), 'ZipWriter already destroyed'],
    ]
    for (const [run, message] of cases) await expect(run()).rejects.toThrow(new Error(message))
    expect(counts.size).toBe(0)
    await expect(new ZipReader(8).len()).rejects.toThrow(
      new ServiceError('plugin:zip|zip_len', 'unexpected: invalid handle found'),
    )
    expect(counts.get('plugin:zip|zip_len')).toBe(1)
  })
})
