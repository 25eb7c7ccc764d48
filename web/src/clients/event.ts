// Named events to and from the native side.
import { invoke, registerCallback, unregisterCallback } from './bridge'

export interface Event<T> {
  event: string
  // The label of the window whose page emitted it; null from a service.
  windowLabel: string | null
  payload: T
  // The listener's event id.
  id: number
}

export type EventCallback<T> = (event: Event<T>) => void
export type UnlistenFn = () => Promise<void>

export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const callback = registerCallback((e) => handler(e as Event<T>))
  let eventId: number
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, windowLabel: null, handler: callback })
  } catch (e) {
    unregisterCallback(callback)
    throw e
  }
  return async () => {
    unregisterCallback(callback)
    await invoke('plugin:event|unlisten', { event, eventId })
  }
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, windowLabel: null, payload })
}
