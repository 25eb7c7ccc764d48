// The host's path commands.
import { invoke } from './bridge'

// Base directory numbers, shared with the fs service's `dir` option.
export enum BaseDirectory {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
}

// The application-data folder.
export function appDataDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: BaseDirectory.AppData })
}

// Joins and normalises path texts; a later absolute part is appended.
export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths })
}
