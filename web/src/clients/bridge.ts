// The page's one road to the native side. Every client sends its commands
// through `invoke`; the transport underneath is chosen in one place.

export interface Transport {
  // Resolves with the answer's value; rejects with the error text.
  send(cmd: string, args: unknown): Promise<unknown>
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

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!transport && typeof window !== 'undefined') setTransport(windowTransport(window))
  if (!transport) return Promise.reject('no bridge transport: not in a window and none was set')
  return transport.send(cmd, args) as Promise<T>
}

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
    onEvent(cb) {
      target.addEventListener('lw:event', (e) => {
        const msg = JSON.parse((e as CustomEvent<string>).detail) as EventMessage
        cb(msg.handler, msg.event)
      })
    },
  }
}
