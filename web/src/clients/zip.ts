// The page's client of the zip service: a `ZipReader` or `ZipWriter` per
// archive handle.
import { invoke } from './bridge'

export interface ZipFileInfo {
  version_made_by: [number, number]
  enclosed_name: string | null
  size: number
  is_dir: boolean
  is_file: boolean
}

export type CompressionMethod = 'Stored' | 'Deflated' | 'Bzip2' | 'Aes' | 'Zstd'

type Handle = number | null | undefined

// A missing handle fails before any request is sent.
function held(handle: Handle, className: string): number {
  if (!handle) throw new Error(`${className} already destroyed`)
  return handle
}

export class ZipReader {
  constructor(public handle: Handle) {}

  async len(): Promise<number> {
    return invoke<number>('plugin:zip|zip_len', { readerHandle: held(this.handle, 'ZipReader') })
  }

  async fileByIndex(index: number): Promise<ZipFileInfo> {
    return invoke<ZipFileInfo>('plugin:zip|zip_file_by_index', {
      readerHandle: held(this.handle, 'ZipReader'),
      fileIndex: index,
    })
  }

  async extractFile(index: number, targetFile: string, overwrite = false): Promise<void> {
    await invoke('plugin:zip|extract_file', {
      readerHandle: held(this.handle, 'ZipReader'),
      fileIndex: index,
      targetFile,
      overwrite,
    })
  }

  // Keeps the handle: later calls reach the service, which no longer knows it.
  async close(): Promise<void> {
    await invoke('plugin:zip|close', { readerHandle: held(this.handle, 'ZipReader') })
  }
}

export class ZipWriter {
  constructor(public handle: Handle) {}

  async addFile(
    targetFile: string,
    inZipPath: string,
    compressionMethod?: CompressionMethod | string | null,
    compressionLevel?: number | null,
  ): Promise<void> {
    await invoke('plugin:zip|add_file', {
      writerHandle: held(this.handle, 'ZipWriter'),
      targetFile,
      inZipPath,
      compressionMethod,
      compressionLevel,
    })
  }

  async finish(): Promise<void> {
    await invoke('plugin:zip|finish', { writerHandle: held(this.handle, 'ZipWriter') })
  }
}

export class Zip {
  static async read(filePath: string): Promise<ZipReader> {
    return new ZipReader(await invoke<number>('plugin:zip|read', { filePath }))
  }

  static async write(targetFile: string, overwrite = false): Promise<ZipWriter> {
    return new ZipWriter(await invoke<number>('plugin:zip|write', { targetFile, overwrite }))
  }
}
