// The page's one road to the native side. Every client sends its commands
// through `invoke`; the transport underneath is chosen in one place, and so is
// the form of a refusal: a `ServiceError` carrying the command and its text.

import { concatBytes } from './bytes'

// A command's failure as the page sees it; `message` is the service's text.
export class ServiceError extends Error {
  constructor(
    readonly command: string,
    readonly text: string,
  ) {
    super(text)
    this.name = 'ServiceError'
  }
}

// The text of any failure: an error's message, else the value as text.
export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message || String(error)
  if (error && typeof error === 'object' && 'message' in error && (error as { message: unknown }).message)
    return String((error as { message: unknown }).message)
  return String(error)
}

// Bytes that travel raw beside a request's JSON text, as its argument `key`.
export interface BytePart {
  key: string
  bytes: Uint8Array
}

export interface Transport {
  // Resolves with the answer's value; rejects with the error text (`invoke` makes it a ServiceError).
  send(cmd: string, args: unknown): Promise<unknown>
  // As send, with the parts' bytes beside the text; a transport without it
  // carries bytes as text only.
  sendBytes?(cmd: string, args: Record<string, unknown>, parts: BytePart[]): Promise<unknown>
  // Native events for page callbacks: the callback's number and the event.
  onEvent(cb: (handler: number, event: unknown) => void): void
}

type Callback = (event: unknown) => void

const callbacks = new Map<number, Callback>()
let nextCallback = 1
let transport: Transport | undefined

function deliver(handler: number, event: unknown): void {
  callbacks.get(handler)?.(event)
}

export function setTransport(t: Transport): void {
  transport = t
  t.onEvent(deliver)
}

// Registers a page callback for native events; returns its number.
export function registerCallback(cb: Callback): number {
  const id = nextCallback++
  callbacks.set(id, cb)
  return id
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id)
}

function refusal(cmd: string, error: unknown): ServiceError {
  return error instanceof ServiceError ? error : new ServiceError(cmd, messageOf(error))
}

function current(cmd: string): Transport {
  if (!transport && typeof window !== 'undefined') setTransport(windowTransport(window))
  if (!transport) throw new ServiceError(cmd, 'no bridge transport: not in a window and none was set')
  return transport
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const t = current(cmd)
  try {
    return (await t.send(cmd, args)) as T
  } catch (error) {
    throw refusal(cmd, error)
  }
}

// As invoke, with the parts' bytes raw beside the request where the transport
// can carry them, else each as the text `asText` makes of it, in the arguments.
export async function invokeBytes<T = unknown>(
  cmd: string,
  args: Record<string, unknown>,
  parts: BytePart[],
  asText: (bytes: Uint8Array) => Promise<string>,
): Promise<T> {
  const t = current(cmd)
  if (!t.sendBytes) {
    const texts = await Promise.all(parts.map(async (p) => [p.key, await asText(p.bytes)] as const))
    return invoke<T>(cmd, { ...args, ...Object.fromEntries(texts) })
  }
  try {
    return (await t.sendBytes(cmd, args, parts)) as T
  } catch (error) {
    throw refusal(cmd, error)
  }
}

// Frees a buffer's bytes now, leaving it empty, rather than at a collection of
// the script's heap: buffers of pictures piled up between collections, each
// of several megabytes. Only for a buffer nothing else reads any more.
export function releaseBuffer(buffer: ArrayBufferLike): void {
  ;(buffer as { transfer?: (length: number) => ArrayBuffer }).transfer?.(0)
}

// The request's text for a transport that sends the bytes after it: the
// arguments with each part's key left null, and the parts' keys and sizes.
export function bytesRequestText(cmd: string, args: Record<string, unknown>, parts: BytePart[]): string {
  const withSlots = { ...args, ...Object.fromEntries(parts.map((p) => [p.key, null])) }
  return JSON.stringify({ cmd, args: withSlots, parts: parts.map((p) => ({ key: p.key, size: p.bytes.byteLength })) })
}

// The page's own address that takes a request with its bytes in the body.
export const BYTES_PATH = '/lw-bridge'
// The type of its answer when the value is bytes, sent as they are.
export const BYTES_TYPE = 'application/octet-stream'

interface Answer {
  id: number
  ok: boolean
  value?: unknown
  error?: unknown
}

interface EventMessage {
  handler: number
  event: unknown
}

// The window's relay: requests and answers travel as JSON texts in custom
// events of the page's window; the relay forwards them to the native side.
export function windowTransport(target: Window): Transport {
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>()
  let nextId = 1
  target.addEventListener('lw:answer', (e) => {
    const answer = JSON.parse((e as CustomEvent<string>).detail) as Answer
    const p = pending.get(answer.id)
    if (!p) return
    pending.delete(answer.id)
    if (answer.ok) p.resolve(answer.value ?? null)
    else p.reject(answer.error)
  })
  return {
    send(cmd, args) {
      const id = nextId++
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject })
        target.dispatchEvent(new CustomEvent('lw:invoke', { detail: JSON.stringify({ id, cmd, args }) }))
      })
    },
    // One POST to the page's own origin: the request's text and a line end,
    // then the bytes; the answer is the same JSON object as a relayed one, or
    // a value of bytes as they are.
    async sendBytes(cmd, args, parts) {
      const head = new TextEncoder().encode(bytesRequestText(cmd, args, parts) + '\n')
      const body = concatBytes([head, ...parts.map((p) => p.bytes)])
      const response = await target.fetch(BYTES_PATH, { method: 'POST', body })
      const answer: Answer =
        response.headers.get('Content-Type') === BYTES_TYPE
          ? { id: 0, ok: true, value: new Uint8Array(await response.arrayBuffer()) }
          : ((await response.json()) as Answer)
      releaseBuffer(body.buffer)
      if (answer.ok) return answer.value ?? null
      throw answer.error
    },
    onEvent(cb) {
      target.addEventListener('lw:event', (e) => {
        const msg = JSON.parse((e as CustomEvent<string>).detail) as EventMessage
        cb(msg.handler, msg.event)
      })
    },
  }
}
