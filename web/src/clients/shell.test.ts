import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { startHeadless } from '../testing/headless'
import { setTransport } from './bridge'
import { open } from './shell'

// Stand-ins for the link handlers, first on the host's PATH: each call
// leaves its arguments, NUL-separated, in a file of its own.
const dir = mkdtempSync(join(tmpdir(), 'lw-shell-client-'))
mkdirSync(join(dir, 'bin'))
for (const name of ['xdg-open', 'firefox']) {
  const script = `#!/bin/sh\nfor a in "$@"; do printf '%s\\0' "$a"; done > "${dir}/${name}.$$"\n`
  writeFileSync(join(dir, 'bin', name), script)
  chmodSync(join(dir, 'bin', name), 0o755)
}
const calls = (name: string): string[][] =>
  readdirSync(dir)
    .filter((f) => f.startsWith(`${name}.`))
    .map((f) => readFileSync(join(dir, f), 'utf8').split('\0').slice(0, -1))

const host = startHeadless({ env: { PATH: `${join(dir, 'bin')}:${process.env.PATH}` } })
const sent: unknown[] = []
setTransport({
  send(cmd, args) {
    sent.push(args)
    return host.send(cmd, args)
  },
  onEvent: (cb) => host.onEvent(cb),
})
afterAll(async () => {
  await host.close()
  rmSync(dir, { recursive: true, force: true })
})

describe('open', () => {
  const link = "https://www.instacart.com/store/partner_recipe?title=Pasta & 'Greens'&ingredients[]=$(touch x)"

  it.each([
    [undefined, 'xdg-open', { path: link }],
    ['firefox', 'firefox', { path: link, with: 'firefox' }],
  ])('with %s hands the link to %s as one argument', async (openWith, handler, args) => {
    sent.length = 0
    await expect(open(link, openWith)).resolves.toBeNull()
    expect(sent).toStrictEqual([args])
    await expect.poll(() => calls(handler)).toEqual([[link]])
    // A shell would run the injected command in the host's working folder.
    expect(existsSync(join(process.cwd(), 'x'))).toBe(false)
  })

  it.each([
    [
      'ftp://example.com/file',
      undefined,
      /^Scoped command argument at position 0 was found, but failed regex validation \^/,
    ],
    [link, 'google-chrome', /^invalid args `with` for command `open`: unknown program google-chrome$/],
  ])('refuses %s (with %s) with the service text', async (path, openWith, error) => {
    await expect(open(path, openWith)).rejects.toThrow(error)
  })
})
