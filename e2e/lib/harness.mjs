// Starts the application for end-to-end tests, with or without a WebDriver,
// and offers what the tests do in its page. Expects a display (run under
// xvfb-run) unless a test removes it.
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs'
import fs from 'node:fs/promises'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

import { SCRIPT_BOUND_MS, Session } from './webdriver.mjs'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const build = path.resolve(root, process.env.LW_BUILD_DIR ?? 'build')

export const paths = {
  root,
  build,
  app: process.env.LW_APP ?? path.join(build, 'host/ladlewise'),
  x11Window: path.join(build, 'host/lw_x11_window'),
  dist: path.join(root, 'web/dist'),
  artifacts: path.join(root, 'artifacts'),
}

export const ORIGIN = 'ladlewise://localhost'
export const TITLE = 'Platewright'

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Polls fn until it answers something truthy.
export async function waitFor(fn, { timeout = 60000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(interval)
  }
}

// Every temporary folder made here; they go when the runner ends.
const madeFolders = new Set()

// A fresh XDG data home, so each run gets its own application-data folder.
export async function tempDataHome() {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'lw-e2e-'))
  madeFolders.add(dir)
  return dir
}

async function freePort() {
  const server = net.createServer()
  server.listen(0, '127.0.0.1')
  await once(server, 'listening')
  const { port } = server.address()
  server.close()
  await once(server, 'close')
  return port
}

// Every process a test started and that still runs; whatever a failed or
// timed-out test leaves behind goes when the runner ends.
const running = new Set()

export function descendants(pid) {
  const found = []
  let tasks = []
  try {
    tasks = readdirSync(`/proc/${pid}/task`)
  } catch {
    return found
  }
  for (const task of tasks) {
    let children = ''
    try {
      children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8')
    } catch {}
    for (const c of children.trim().split(/\s+/).filter(Boolean)) found.push(Number(c), ...descendants(Number(c)))
  }
  return found
}

// The state letter of a process or thread, from its /proc stat file (the
// name before it may hold spaces and parentheses).
function procState(statFile) {
  const stat = readFileSync(statFile, 'utf8')
  return stat[stat.lastIndexOf(')') + 2]
}

// Whether any thread of a process still runs. A zombie has ended and holds
// nothing, but a killed process's first thread may be a zombie while the
// others are still ending, with its files (and locks) still open.
function alive(pid) {
  let tasks
  try {
    tasks = readdirSync(`/proc/${pid}/task`)
  } catch {
    return false
  }
  return tasks.some((t) => {
    try {
      return procState(`/proc/${pid}/task/${t}/stat`) !== 'Z'
    } catch {
      return false
    }
  })
}

// What a hung start or stop leaves to read: the process and all it started,
// and whoever holds a data folder's instance lock under `dataHome`.
export function processReport(pid, dataHome) {
  const line = (p) => {
    try {
      const state = procState(`/proc/${p}/stat`)
      const wchan = readFileSync(`/proc/${p}/wchan`, 'utf8')
      const args = readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').join(' ').trim()
      return `  ${p} ${state} ${wchan} ${args}`
    } catch {
      return `  ${p} gone`
    }
  }
  const lines = [`processes under ${pid}:`, line(pid), ...descendants(pid).map(line)]
  if (dataHome) {
    const holders = []
    for (const p of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
      let fds = []
      try {
        fds = readdirSync(`/proc/${p}/fd`)
      } catch {}
      for (const fd of fds) {
        let target = ''
        try {
          target = readlinkSync(`/proc/${p}/fd/${fd}`)
        } catch {}
        if (target.startsWith(dataHome) && target.endsWith('/instance.lock')) holders.push(line(Number(p)))
      }
    }
    lines.push(`instance lock open in:`, ...(holders.length ? holders : ['  none']))
  }
  return lines.join('\n')
}

// Kills a process with everything it started (the driver starts the app,
// the app its browser processes).
export function killTree(pid) {
  for (const p of [pid, ...descendants(pid)]) {
    try {
      process.kill(p, 'SIGKILL')
    } catch {}
  }
}

process.on('exit', () => {
  for (const child of running) killTree(child.pid)
  for (const dir of madeFolders) rmSync(dir, { recursive: true, force: true })
})

// A child process with its output collected and its end as a promise.
function track(child) {
  const out = { stdout: '', stderr: '' }
  child.stdout?.on('data', (d) => (out.stdout += d))
  child.stderr?.on('data', (d) => (out.stderr += d))
  running.add(child)
  const exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      running.delete(child)
      resolve({ code, signal })
    }),
  )
  return { child, out, exited }
}

// Starts the binary directly, without a driver. With `output` (an open file's
// descriptor), standard output and error both go to it, in the order written.
// `via`: a program and its arguments that run the binary in its own process (it execs).
export function launch({ args = [], env = {}, display = true, output, via = [] } = {}) {
  const e = { ...process.env, ...env }
  if (!display) {
    delete e.DISPLAY
    delete e.WAYLAND_DISPLAY
  }
  delete e.WEBKIT_INSPECTOR_SERVER
  const stdio = output === undefined ? ['ignore', 'pipe', 'pipe'] : ['ignore', output, output]
  const [program, ...before] = [...via, paths.app]
  const t = track(spawn(program, [...before, ...args], { env: e, stdio }))
  return {
    pid: t.child.pid,
    get stdout() {
      return t.out.stdout
    },
    get stderr() {
      return t.out.stderr
    },
    exited: t.exited,
    kill: () => killTree(t.child.pid),
  }
}

async function x11Window(verb, { title = TITLE, pid = 0, waitSeconds = 20, region = [] }) {
  const args = [verb, title, ...region.map(String), String(waitSeconds), String(pid)]
  const t = track(spawn(paths.x11Window, args, { stdio: ['ignore', 'pipe', 'pipe'] }))
  const { code } = await t.exited
  if (code !== 0) throw new Error(`${verb} window: ${t.out.stderr.trim()}`)
  return t.out.stdout
}

// The mapped top-level window of that title (of process `pid` when given):
// its size and its icon's size.
export async function findWindow(options = {}) {
  const [width, height, iconWidth, iconHeight] = (await x11Window('find', options)).trim().split(' ').map(Number)
  return { width, height, iconWidth, iconHeight }
}

// Sends the window WM_DELETE_WINDOW, as a click on its close button does.
export async function closeWindow(options = {}) {
  await x11Window('close', options)
}

// The moment (ms since the epoch) at which something dark first shows in
// `region` ([x, y, width, height]) of the window.
export async function paintedAt(region, options = {}) {
  return Number((await x11Window('painted', { ...options, region })).trim())
}

// Resolves with { code, signal }, or rejects when the process outlives ms.
export async function exitWithin(proc, ms) {
  let timer
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the process did not end within ${ms} ms`)), ms)
  })
  try {
    return await Promise.race([proc.exited, timeout])
  } finally {
    clearTimeout(timer)
  }
}

// The application under WebKitWebDriver: the driver starts the binary with
// `args`; `env` reaches it through the driver's environment. `binary` is
// what the driver starts instead (a wrapper that ends by running the app).
export async function startApp({ args = [], env = {}, binary = paths.app } = {}) {
  const dataHome = env.XDG_DATA_HOME ?? (await tempDataHome())
  const port = await freePort()
  const driver = track(
    spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
  )
  const base = `http://127.0.0.1:${port}`
  try {
    await waitFor(() => fetch(base + '/status').then((r) => r.ok, () => false), { what: 'the WebDriver' })
    const session = await Session.create(base, {
      'webkitgtk:browserOptions': { binary, args },
    })
    await session.setTimeouts({ script: SCRIPT_BOUND_MS })
    const app = new AppSession(session, driver, dataHome)
    await app.waitForLoad()
    return app
  } catch (e) {
    const report = processReport(driver.child.pid, dataHome)
    killTree(driver.child.pid)
    throw new Error(`${e.message}\n${report}\n${driver.out.stderr}`)
  }
}

export class AppSession {
  constructor(session, driver, dataHome) {
    this.session = session
    this.driver = driver
    this.dataHome = dataHome
  }

  // What the driver and the application wrote to standard error.
  get stderr() {
    return this.driver.out.stderr
  }

  get stdout() {
    return this.driver.out.stdout
  }

  execute(script, ...args) {
    return this.session.execute(script, ...args)
  }

  executeAsync(script, ...args) {
    return this.session.executeAsync(script, ...args)
  }

  async waitForLoad() {
    await waitFor(() => this.execute('return document.readyState === "complete"').catch(() => false), {
      what: 'the page to load',
    })
  }

  // Sends one request through the window transport, as the page's bridge
  // does; answers {ok, value} or {ok, error}.
  invoke(cmd, args = {}) {
    return this.executeAsync(
      `const [cmd, args, done] = arguments
       const id = Math.floor(Math.random() * 2 ** 31)
       window.addEventListener('lw:answer', function answer(e) {
         const a = JSON.parse(e.detail)
         if (a.id !== id) return
         window.removeEventListener('lw:answer', answer)
         delete a.id
         done(a)
       })
       window.dispatchEvent(new CustomEvent('lw:invoke', { detail: JSON.stringify({ id, cmd, args }) }))`,
      cmd,
      args,
    )
  }

  // Saves a PNG of the page to artifacts/<name>.png and answers its path.
  async screenshot(name) {
    await fs.mkdir(paths.artifacts, { recursive: true })
    const file = path.join(paths.artifacts, `${name}.png`)
    await fs.writeFile(file, await this.session.screenshot())
    return file
  }

  // The application's process id (the driver's child).
  // `binary`: the program the driver started, when not the application.
  async pid(binary = paths.app) {
    const children = await fs.readFile(`/proc/${this.driver.child.pid}/task/${this.driver.child.pid}/children`, 'utf8')
    for (const pid of children.trim().split(/\s+/).filter(Boolean)) {
      const exe = await fs.readlink(`/proc/${pid}/exe`).catch(() => '')
      if (exe === path.resolve(binary)) return Number(pid)
    }
    throw new Error('the application process was not found')
  }

  // Ends the session (the driver then ends the application) and the driver.
  async stop() {
    const pid = this.driver.child.pid
    const left = () => descendants(pid)
    await this.session.delete().catch(() => {})
    await waitFor(() => left().length === 0, { timeout: 5000, what: 'the application to end' }).catch(() => {})
    const all = [pid, ...left()]
    killTree(pid)
    await exitWithin(this.driver, 60000).catch((e) => {
      throw new Error(`the killed driver: ${e.message}\n${processReport(pid, this.dataHome)}`)
    })
    // Gone for good, files and locks released: a killed process in the
    // middle of a system call lives on until it returns, and the next start
    // on the same data folder would find the folder's lock still held.
    await waitFor(() => all.every((p) => !alive(p)), { what: 'the killed processes to end' }).catch((e) => {
      throw new Error(`${e.message}\n${all.filter(alive).map((p) => processReport(p)).join('\n')}`)
    })
  }
}

// Resident memory of a process and all its descendants, in KiB. Each counts
// once: a child can be listed under two of its parent's threads at once (seen
// as the program ends), which counted the browser's processes twice.
export async function treeRss(pid, seen = new Set()) {
  if (seen.has(pid)) return 0
  seen.add(pid)
  let total = 0
  const status = await fs.readFile(`/proc/${pid}/status`, 'utf8').catch(() => '')
  total += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0)
  const tasks = await fs.readdir(`/proc/${pid}/task`).catch(() => [])
  for (const task of tasks) {
    const children = await fs.readFile(`/proc/${pid}/task/${task}/children`, 'utf8').catch(() => '')
    for (const child of children.trim().split(/\s+/).filter(Boolean)) total += await treeRss(Number(child), seen)
  }
  return total
}

// The browser's web process among the children of `pid`: its pid and its
// resident and peak memory in KiB; pid 0 when there is none.
export async function webProcess(pid) {
  const tasks = await fs.readdir(`/proc/${pid}/task`).catch(() => [])
  for (const task of tasks) {
    const children = await fs.readFile(`/proc/${pid}/task/${task}/children`, 'utf8').catch(() => '')
    for (const child of children.trim().split(/\s+/).filter(Boolean)) {
      const status = await fs.readFile(`/proc/${child}/status`, 'utf8').catch(() => '')
      const kib = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status)?.[1] ?? 0)
      if (/^Name:\s+WebKitWebProces/m.test(status)) return { pid: Number(child), rss: kib('VmRSS'), peak: kib('VmHWM') }
    }
  }
  return { pid: 0, rss: 0, peak: 0 }
}

// When a process started, in milliseconds since the epoch (10 ms steps).
// The boot's epoch comes from the uptime, in hundredths of a second: the
// btime of /proc/stat counts whole seconds and would put every start up to
// a second early.
export async function startTime(pid) {
  const stat = await fs.readFile(`/proc/${pid}/stat`, 'utf8')
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  const ticks = Number(fields[19])
  const uptime = Number((await fs.readFile('/proc/uptime', 'utf8')).split(' ')[0])
  const bootEpoch = Date.now() - uptime * 1000
  return bootEpoch + (ticks * 1000) / 100
}
