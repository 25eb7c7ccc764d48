// The download tests' HTTP server on 127.0.0.1 (services/download/tests/
// loopback_server.mjs) as a child process, for page tests and benchmarks.
import { spawn } from 'node:child_process'
import { dirname, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

const script = resolve(dirname(fileURLToPath(import.meta.url)), '../../../services/download/tests/loopback_server.mjs')

export interface Loopback {
  url(path: string): string
  close(): Promise<void>
}

export async function startLoopback(): Promise<Loopback> {
  const child = spawn(process.execPath, [script], { stdio: ['pipe', 'pipe', 'inherit'] })
  const port = await new Promise<number>((resolvePort, reject) => {
    child.once('error', reject)
    child.once('exit', (code) => reject(new Error(`loopback server ended (code ${code})`)))
    createInterface({ input: child.stdout }).once('line', (line) => {
      resolvePort((JSON.parse(line) as { port: number }).port)
    })
  })
  const ended = new Promise<void>((r) => child.once('exit', () => r()))
  return {
    url: (path) => `http://127.0.0.1:${port}${path}`,
    close: async () => {
      child.stdin.end()
      await ended
    },
  }
}
