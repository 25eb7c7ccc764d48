// Runs page modules in Node against the real native services: starts the
// headless service host as a child process and carries invocations, answers
// and events over its standard input and output as JSON lines.
import { type ChildProcessWithoutNullStreams, spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { type BytePart, type Transport, bytesRequestText } from '../clients/bridge'

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')
const executableInBuild = 'host/headless/ladlewise-headless'

// LW_HEADLESS, else the repository's build/ folder, else the newest build*/ folder.
export function headlessExecutable(): string {
  const fromEnv = process.env.LW_HEADLESS
  if (fromEnv) return fromEnv
  const preferred = join(repoRoot, 'build', executableInBuild)
  if (existsSync(preferred)) return preferred
  const found = readdirSync(repoRoot)
    .filter((name) => name.startsWith('build'))
    .map((name) => join(repoRoot, name, executableInBuild))
    .filter((path) => existsSync(path))
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs)
  if (found.length > 0) return found[0]
  throw new Error(
    `ladlewise-headless not found under ${repoRoot}/build*: build it (cmake --build build --target ladlewise-headless) or set LW_HEADLESS`,
  )
}

export interface HeadlessOptions {
  // Command-line arguments after the program name.
  args?: string[]
  env?: Record<string, string>
  // XDG_DATA_HOME; a fresh temporary folder (removed on close) when absent.
  dataHome?: string
}

interface Pending {
  resolve: (value: unknown) => void
  reject: (error: unknown) => void
}

interface Line {
  id?: number
  ok?: boolean
  value?: unknown
  error?: unknown
  handler?: number
  event?: unknown
}

export interface Exit {
  code: number | null
  signal: NodeJS.Signals | null
}

export class HeadlessHost implements Transport {
  readonly dataHome: string
  // Where the services' standard output goes.
  readonly stdoutPath: string
  // Resolves when the child has ended.
  readonly exited: Promise<Exit>

  private readonly child: ChildProcessWithoutNullStreams
  private readonly dir: string
  private readonly pending = new Map<number, Pending>()
  private readonly eventCallbacks: ((handler: number, event: unknown) => void)[] = []
  private nextId = 1
  private stderrText = ''
  private exit: Exit | undefined

  constructor(options: HeadlessOptions = {}) {
    this.dir = mkdtempSync(join(tmpdir(), 'lw-headless-'))
    this.dataHome = options.dataHome ?? join(this.dir, 'data')
    this.stdoutPath = join(this.dir, 'stdout.txt')
    this.child = spawn(headlessExecutable(), options.args ?? [], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, XDG_DATA_HOME: this.dataHome, LW_HEADLESS_STDOUT: this.stdoutPath, ...options.env },
    })
    this.child.stderr.setEncoding('utf8')
    this.child.stderr.on('data', (text: string) => {
      this.stderrText += text
    })
    // A child that died takes its pipe with it; the exit handler reports it.
    this.child.stdin.on('error', () => {})
    createInterface({ input: this.child.stdout, crlfDelay: Infinity }).on('line', (line) => this.onLine(line))
    this.exited = new Promise<Exit>((resolveExit) => {
      const done = (exit: Exit, why: string) => {
        if (this.exit) return
        this.exit = exit
        this.failPending(why)
        resolveExit(exit)
      }
      this.child.on('error', (e) => done({ code: null, signal: null }, `cannot run the headless host: ${e.message}`))
      this.child.on('close', (code, signal) =>
        done({ code, signal }, `headless host ended (code ${code}, signal ${signal})`),
      )
    })
  }

  get stderr(): string {
    return this.stderrText
  }

  stdoutText(): string {
    return existsSync(this.stdoutPath) ? readFileSync(this.stdoutPath, 'utf8') : ''
  }

  send(cmd: string, args: unknown): Promise<unknown> {
    if (this.exit) return Promise.reject(this.describeEnd('headless host has ended'))
    const id = this.nextId++
    return new Promise((resolvePromise, reject) => {
      this.pending.set(id, { resolve: resolvePromise, reject })
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n')
    })
  }

  // "bytes <n>", the parts' bytes, then the request line that names them.
  sendBytes(cmd: string, args: Record<string, unknown>, parts: BytePart[]): Promise<unknown> {
    if (this.exit) return Promise.reject(this.describeEnd('headless host has ended'))
    const id = this.nextId++
    const size = parts.reduce((n, p) => n + p.bytes.byteLength, 0)
    return new Promise((resolvePromise, reject) => {
      this.pending.set(id, { resolve: resolvePromise, reject })
      this.child.stdin.write(`bytes ${size}\n`)
      for (const p of parts) this.child.stdin.write(p.bytes)
      this.child.stdin.write('{"id":' + id + ',' + bytesRequestText(cmd, args, parts).slice(1) + '\n')
    })
  }

  onEvent(cb: (handler: number, event: unknown) => void): void {
    this.eventCallbacks.push(cb)
  }

  // Kills the child at once, as a crash or a power cut would end it.
  async kill(): Promise<Exit> {
    this.child.kill('SIGKILL')
    return this.exited
  }

  // Ends the input (the last window closing) and waits for the child; kills
  // it when it does not end in time. Resolves with its exit.
  async close(timeoutMs = 60000): Promise<Exit> {
    this.child.stdin.end()
    let timer: NodeJS.Timeout | undefined
    const late = new Promise<'late'>((r) => {
      timer = setTimeout(() => r('late'), timeoutMs)
    })
    const first = await Promise.race([this.exited, late])
    clearTimeout(timer)
    if (first === 'late') this.child.kill('SIGKILL')
    const exit = await this.exited
    // A data folder the caller gave lies outside and stays.
    rmSync(this.dir, { recursive: true, force: true })
    return exit
  }

  private onLine(line: string): void {
    let msg: Line
    try {
      msg = JSON.parse(line) as Line
    } catch {
      this.stderrText += `[not a protocol line] ${line}\n`
      return
    }
    if (typeof msg.handler === 'number') {
      for (const cb of this.eventCallbacks) cb(msg.handler, msg.event)
      return
    }
    const p = msg.id === undefined ? undefined : this.pending.get(msg.id)
    if (!p) return
    this.pending.delete(msg.id!)
    if (msg.ok) p.resolve(msg.value ?? null)
    else p.reject(msg.error)
  }

  private describeEnd(why: string): string {
    return this.stderrText ? `${why}; its standard error:\n${this.stderrText}` : why
  }

  private failPending(why: string): void {
    const text = this.describeEnd(why)
    for (const p of this.pending.values()) p.reject(text)
    this.pending.clear()
  }
}

export function startHeadless(options?: HeadlessOptions): HeadlessHost {
  return new HeadlessHost(options)
}
