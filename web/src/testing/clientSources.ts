// The clients' sources and the command names written in them, for the tests
// that hold those names to the native side.
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const CLIENTS = join(dirname(fileURLToPath(import.meta.url)), '..', 'clients')
export const COMMAND_NAME = /(['"`])(plugin:[a-z0-9_]+\|[a-z0-9_]+)\1/g

export function clientSources(): { file: string; text: string }[] {
  return readdirSync(CLIENTS)
    .filter((f) => f.endsWith('.ts') && !f.endsWith('.test.ts'))
    .map((file) => ({ file, text: readFileSync(join(CLIENTS, file), 'utf8') }))
}

// Every whole name written in a client, once each, sorted.
export function clientCommandNames(): string[] {
  const names = clientSources().flatMap(({ text }) => [...text.matchAll(COMMAND_NAME)].map((m) => m[2]))
  return [...new Set(names)].sort()
}
