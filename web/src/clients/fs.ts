// The file-system service's clients. None catches a failure: the promise
// rejects with the service's error text.
import { invoke } from './bridge'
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

export async function readBinaryFile(path: string, options: FsOptions = {}): Promise<Uint8Array> {
  return Uint8Array.from(await invoke<number[]>('plugin:fs|read_file', { path, options }))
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
