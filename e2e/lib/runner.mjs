// A tiny test runner: tests run one after another; each file may register
// hooks that run once its tests are done.
import assert from 'node:assert/strict'

const files = []
let current = null

export function suite(name, body) {
  current = { name, tests: [], after: [] }
  files.push(current)
  body()
  current = null
}

export function test(name, fn, { timeout = 240000 } = {}) {
  current.tests.push({ name, fn, timeout })
}

export function after(fn) {
  current.after.push(fn)
}

export { assert }

async function withTimeout(fn, ms) {
  let timer
  try {
    return await Promise.race([
      fn(),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms`)), ms)
      }),
    ])
  } finally {
    clearTimeout(timer)
  }
}

export async function runAll(filter) {
  let passed = 0
  let failed = 0
  for (const file of files) {
    for (const t of file.tests) {
      const full = `${file.name} › ${t.name}`
      if (filter && !full.includes(filter)) continue
      const start = Date.now()
      try {
        await withTimeout(t.fn, t.timeout)
        passed++
        console.log(`  ok   ${full} (${Date.now() - start} ms)`)
      } catch (e) {
        failed++
        console.log(`  FAIL ${full} (${Date.now() - start} ms)\n${String(e?.stack ?? e).replace(/^/gm, '       ')}`)
      }
    }
    for (const fn of file.after) await fn().catch((e) => console.log(`  after ${file.name}: ${e}`))
  }
  return { passed, failed }
}
