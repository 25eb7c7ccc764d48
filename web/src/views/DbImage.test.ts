// @vitest-environment happy-dom
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// The picture cache is driven by hand here so that answers can arrive out of order.
const pending = vi.hoisted(() => new Map<string, (url: string | undefined) => void>())
const getImageUrl = vi.hoisted(() =>
  vi.fn(
    (iddatabase: number, idimage: number) =>
      new Promise<string | undefined>((resolve) => pending.set(`${iddatabase}.${idimage}`, resolve)),
  ),
)
const held = vi.hoisted(() => new Map<string, number>())
vi.mock('../data/images', () => ({
  ImagesStore: {
    getImageUrl,
    hold: (url: string) => held.set(url, (held.get(url) ?? 0) + 1),
    release: (url: string) => held.set(url, held.get(url)! - 1),
  },
}))

import DbImage from './DbImage.vue'

enableAutoUnmount(afterEach)

function answer(key: string, url: string | undefined) {
  pending.get(key)!(url)
  return flushPromises()
}

describe('DbImage', () => {
  beforeEach(() => {
    pending.clear()
    held.clear()
    getImageUrl.mockClear()
  })

  it('shows the address of its picture, and none before', async () => {
    const wrapper = mount(DbImage, { props: { id: '2.17', alt: 'Soup' } })
    expect(getImageUrl).toHaveBeenCalledWith(2, 17)
    expect(wrapper.attributes('src')).toBeUndefined()
    expect(wrapper.attributes('alt')).toBe('Soup')
    await answer('2.17', 'blob:soup')
    expect(wrapper.attributes('src')).toBe('blob:soup')
  })

  it('shows the picture of its current id when an earlier answer comes late', async () => {
    const wrapper = mount(DbImage, { props: { id: '0.1' } })
    await wrapper.setProps({ id: '0.2' })
    await answer('0.2', 'blob:two')
    await answer('0.1', 'blob:one')
    expect(wrapper.attributes('src')).toBe('blob:two')
  })

  it('clears the picture at once when the id changes', async () => {
    const wrapper = mount(DbImage, { props: { id: '0.1' } })
    await answer('0.1', 'blob:one')
    await wrapper.setProps({ id: '0.2' })
    expect(wrapper.attributes('src')).toBeUndefined()
  })

  it('holds the URL it shows and lets it go when its id changes or it goes', async () => {
    const wrapper = mount(DbImage, { props: { id: '0.1' } })
    await answer('0.1', 'blob:one')
    expect(held.get('blob:one')).toBe(1)
    await wrapper.setProps({ id: '0.2' })
    await answer('0.2', 'blob:two')
    expect(Object.fromEntries(held)).toEqual({ 'blob:one': 0, 'blob:two': 1 })
    wrapper.unmount()
    // A late answer for a view that is gone is not held.
    mount(DbImage, { props: { id: '0.3' } }).unmount()
    await answer('0.3', 'blob:three')
    expect(Object.fromEntries(held)).toEqual({ 'blob:one': 0, 'blob:two': 0 })
  })

  it.each(['', '-1.4', '3.x', '3', 'a.b'])('asks nothing for the id "%s"', async (id) => {
    const wrapper = mount(DbImage, { props: { id } })
    await flushPromises()
    expect(getImageUrl).not.toHaveBeenCalled()
    expect(wrapper.attributes('src')).toBeUndefined()
  })

  it('shows nothing for a picture the database lacks', async () => {
    const wrapper = mount(DbImage, { props: { id: '0.9' } })
    await answer('0.9', undefined)
    expect(wrapper.attributes('src')).toBeUndefined()
  })
})
