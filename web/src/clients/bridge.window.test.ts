// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest'
import { watchReleases } from '../testing/releasedBuffers'
import { BYTES_PATH, BYTES_TYPE, ServiceError, invoke, invokeBytes, registerCallback } from './bridge'

// Stands in for the relay: answers every request from the page.
function relay(answer: (req: { id: number; cmd: string; args: unknown }) => object): string[] {
  const seen: string[] = []
  window.addEventListener('lw:invoke', (e) => {
    const detail = (e as CustomEvent<string>).detail
    seen.push(detail)
    const req = JSON.parse(detail)
    queueMicrotask(() =>
      window.dispatchEvent(new CustomEvent('lw:answer', { detail: JSON.stringify({ id: req.id, ...answer(req) }) })),
    )
  })
  return seen
}

describe('window transport', () => {
  it('is the default in a window and carries requests, answers, errors and events', async () => {
    const seen = relay((req) =>
      req.cmd === 'plugin:x|ok' ? { ok: true, value: { echo: req.args } } : { ok: false, error: 'plugin y not found' },
    )
    const [a, b] = await Promise.allSettled([invoke('plugin:x|ok', { n: 1 }), invoke('plugin:y|no')])
    expect(a).toEqual({ status: 'fulfilled', value: { echo: { n: 1 } } })
    expect(b.status === 'rejected' && b.reason).toBeInstanceOf(ServiceError)
    expect(b.status === 'rejected' && [b.reason.command, b.reason.message]).toEqual([
      'plugin:y|no',
      'plugin y not found',
    ])
    expect(seen.map((s) => JSON.parse(s))).toEqual([
      { id: 1, cmd: 'plugin:x|ok', args: { n: 1 } },
      { id: 2, cmd: 'plugin:y|no', args: {} },
    ])

    const got: unknown[] = []
    const handler = registerCallback((e) => got.push(e))
    const event = { event: 'tick', windowLabel: null, payload: 3, id: 9 }
    window.dispatchEvent(new CustomEvent('lw:event', { detail: JSON.stringify({ handler, event }) }))
    window.dispatchEvent(new CustomEvent('lw:event', { detail: JSON.stringify({ handler: handler + 1, event }) }))
    expect(got).toEqual([event])
  })

  it("sends bytes in one body after the request's text, and frees that body once answered", async () => {
    const { released, restore } = watchReleases()
    const sent: Uint8Array[] = []
    const fetch = vi.spyOn(window, 'fetch').mockImplementation(async (_url, init) => {
      sent.push(new Uint8Array(init!.body as Uint8Array))
      return new Response(JSON.stringify({ id: 0, ok: true, value: 7 })) as never
    })
    try {
      const pixels = new Uint8Array([1, 2, 3, 250])
      const got = await invokeBytes(
        'plugin:x|bytes',
        { width: 2 },
        [{ key: 'data', bytes: pixels }],
        async () => 'unused',
      )
      expect(got).toBe(7)
      expect(fetch.mock.calls.map(([url, init]) => [url, init?.method])).toEqual([[BYTES_PATH, 'POST']])
      const text = '{"cmd":"plugin:x|bytes","args":{"width":2,"data":null},"parts":[{"key":"data","size":4}]}\n'
      expect([...sent[0]]).toEqual([...new TextEncoder().encode(text), 1, 2, 3, 250])
      const body = fetch.mock.calls[0][1]!.body as Uint8Array
      expect(released.has(body.buffer)).toBe(true)
      // The caller's own bytes are left as they were.
      expect(released.has(pixels.buffer)).toBe(false)
    } finally {
      fetch.mockRestore()
      restore()
    }
  })

  it("takes an answer of bytes as they are, and a refusal as the service's text", async () => {
    const answers = [
      new Response(new Uint8Array([0, 10, 255]), { headers: { 'Content-Type': BYTES_TYPE } }),
      new Response(JSON.stringify({ id: 0, ok: false, error: 'forbidden path: /x' }), {
        headers: { 'Content-Type': 'application/json' },
      }),
    ]
    const fetch = vi.spyOn(window, 'fetch').mockImplementation(async () => answers.shift() as never)
    try {
      const got = await invokeBytes('plugin:fs|read_file', { path: '/a' }, [], async () => '')
      expect(got).toBeInstanceOf(Uint8Array)
      expect([...(got as Uint8Array)]).toEqual([0, 10, 255])
      await expect(invokeBytes('plugin:fs|read_file', { path: '/x' }, [], async () => '')).rejects.toMatchObject({
        command: 'plugin:fs|read_file',
        message: 'forbidden path: /x',
      })
    } finally {
      fetch.mockRestore()
    }
  })
})
