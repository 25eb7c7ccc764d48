import { describe, expect, it } from 'vitest'
import { useHeadless } from '../testing/useHeadless'
import { type Event, emit, listen } from './event'
import { ServiceError } from './bridge'

useHeadless()

describe('events through the headless host', () => {
  it('delivers a page emit to its own listeners, newest first, until unlisten', async () => {
    const got: string[] = []
    const events: Event<{ n: number }>[] = []
    const un1 = await listen<{ n: number }>('recipe:changed', (e) => {
      got.push('first')
      events.push(e)
    })
    const un2 = await listen<{ n: number }>('recipe:changed', () => got.push('second'))
    await emit('recipe:changed', { n: 1 })
    await expect.poll(() => got).toEqual(['second', 'first'])
    expect(events[0]).toMatchObject({ event: 'recipe:changed', windowLabel: 'main', payload: { n: 1 } })
    expect(typeof events[0].id).toBe('number')

    await un2()
    await emit('recipe:changed', { n: 2 })
    await expect.poll(() => got).toEqual(['second', 'first', 'first'])
    await un1()
    await emit('recipe:changed')
    await emit('sync')
    expect(got).toHaveLength(3)
  })

  it('refuses names that break the rule', async () => {
    await expect(listen('has blank', () => {})).rejects.toThrow(
      new ServiceError(
        'plugin:event|listen',
        'invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.',
      ),
    )
    await expect(emit('a.b')).rejects.toThrow(/^invalid args `event` for command `emit`/)
  })
})
