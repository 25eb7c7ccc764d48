// The page's modules import in one direction only: clients -> data -> views
// -> app. A module may import its own layer and the layers before it; test
// support (testing/) is for tests and fixtures, never for what ships. The
// widget kit comes part by part: its index would bundle every part.
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join, relative, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'
import { expect, test } from 'vitest'

const SRC = dirname(fileURLToPath(import.meta.url))
const LAYERS = ['clients', 'data', 'views', 'app']

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name)
    if (e.isDirectory()) return sources(path)
    return /\.(ts|vue)$/.test(e.name) && !e.name.endsWith('.d.ts') ? [path] : []
  })
}

// Static and dynamic import specifiers; of a .vue file, those of its script blocks.
function importsOf(file: string): string[] {
  let text = readFileSync(file, 'utf8')
  if (file.endsWith('.vue')) {
    text = [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n')
  }
  return ts.preProcessFile(text, true, true).importedFiles.map((f) => f.fileName)
}

function folderOf(path: string): string {
  return relative(SRC, path).split(sep)[0]
}

// Every import that breaks the direction, as "importer -> imported".
function violations(files: string[]): string[] {
  const found: string[] = []
  for (const file of files) {
    const from = folderOf(file)
    const isTestSupport = from === 'testing' || /\.test\.ts$/.test(file) || /Fixture\.ts$/.test(file)
    for (const spec of importsOf(file)) {
      if (!spec.startsWith('.')) continue
      const to = folderOf(resolve(dirname(file), spec))
      const allowed =
        to === from ||
        (to === 'testing' && isTestSupport) ||
        from === 'testing' ||
        (LAYERS.includes(from) && LAYERS.indexOf(to) >= 0 && LAYERS.indexOf(to) <= LAYERS.indexOf(from))
      if (!allowed) found.push(`${relative(SRC, file)} -> ${spec}`)
    }
  }
  return found
}

test('every module of the page imports along the layer direction', () => {
  const files = sources(SRC)
  expect(files.map(folderOf)).toEqual(expect.arrayContaining(LAYERS))
  expect(violations(files)).toEqual([])
})

test('the widget kit is imported part by part', () => {
  const whole = sources(SRC).flatMap((file) =>
    importsOf(file)
      .filter((spec) => /^element-plus(\/|$)/.test(spec) && !spec.startsWith('element-plus/es/components/'))
      .map((spec) => `${relative(SRC, file)} -> ${spec}`),
  )
  expect(whole).toEqual([])
})
