// The file-system service's clients. None catches a failure: the promise
// rejects with the service's error text.
import { invoke, invokeBytes } from './bridge'
import type { BaseDirectory } from './path'

// Options of the fs commands: a base directory for relative paths, and for
// folders whether to act on everything below.
export interface FsOptions {
  dir?: BaseDirectory
  recursive?: boolean
}

// One entry of a folder listing; `children` only for folders.
export interface DiskEntry {
  path: string
  name: string | null
  children?: DiskEntry[]
}

// Where the transport carries bytes, they come as they are; else as the JSON array of their values.
export async function readBinaryFile(path: string, options: FsOptions = {}): Promise<Uint8Array> {
  // No parts: the request has no bytes to write as text.
  const read = await invokeBytes<Uint8Array | number[]>('plugin:fs|read_file', { path, options }, [], async () => '')
  return read instanceof Uint8Array ? read : Uint8Array.from(read)
}

export function readDir(path: string, options: FsOptions = {}): Promise<DiskEntry[]> {
  return invoke<DiskEntry[]>('plugin:fs|read_dir', { path, options })
}

export function removeFile(path: string, options: FsOptions = {}): Promise<null> {
  return invoke<null>('plugin:fs|remove_file', { path, options })
}

export function exists(path: string, options: FsOptions = {}): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path, options })
}
