// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { widgetKit as ElementPlus } from './widgetKit'
import { widgetKitLater } from './widgetKitLater'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// The view's store over a catalogue the test sets; every page read is recorded.
const catalogue = vi.hoisted(() => ({ bundles: [] as object[], reads: [] as number[] }))
vi.mock('../data/bundles', async (original) => {
  const actual = await original<typeof import('../data/bundles')>()
  class Recorded extends actual.RecipeBundlesStoreClass {
    getAllAvailableBundles() {
      return catalogue.bundles as never
    }
    async fetchNext(count?: number) {
      catalogue.reads.push(count ?? actual.DEFAULT_PAGE_SIZE)
      return super.fetchNext(count)
    }
  }
  return { ...actual, RecipeBundlesStore: new Recorded() }
})

import RecipeBundleSearch from './RecipeBundleSearch.vue'

const entry = (i: number) => ({
  name: `Bundle ${i}`,
  description: i % 2 ? 'odd' : 'even',
  authoritativeUri: `https://h.example/${i}.zip`,
  thumbnailImageUri: '',
  thumbnailAlt: '',
})

let width = 0
describe('RecipeBundleSearch', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    catalogue.reads.length = 0
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => width)
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  async function mounted(bundles: number, at: number) {
    catalogue.bundles = Array.from({ length: bundles }, (_, i) => entry(i))
    width = at
    const wrapper = mount(RecipeBundleSearch, {
      global: { plugins: [ElementPlus, widgetKitLater] },
      attachTo: document.body,
    })
    await vi.advanceTimersByTimeAsync(300)
    await flushPromises()
    return wrapper
  }
  const shown = (w: Awaited<ReturnType<typeof mounted>>) => w.findAll('.card-whole h3').map((h) => h.text())

  it.each([
    // results width, bundles in the catalogue -> first read, cards shown, read after a resize
    [100, 20, 9, 9, null],
    [575, 20, 3, 3, 1],
    [1200, 20, 12, 12, 4],
    [1200, 2, 12, 2, 2],
  ])(
    '%ipx wide with %i bundles reads %i, shows %i, and a resize tops up %j',
    async (at, bundles, first, cards, topUp) => {
      const wrapper = await mounted(bundles, at)
      expect(catalogue.reads).toEqual([first])
      expect(shown(wrapper)).toHaveLength(cards)
      window.dispatchEvent(new Event('resize'))
      await flushPromises()
      await vi.advanceTimersByTimeAsync(0)
      expect(catalogue.reads.slice(1)).toEqual(topUp === null ? [] : [topUp])
      wrapper.unmount()
    },
  )

  it('searches the typed terms; the spinner row is removed only for an empty catalogue without terms', async () => {
    const empty = await mounted(0, 1200)
    expect(empty.find('.loading').exists()).toBe(false)
    empty.unmount()

    const wrapper = await mounted(5, 1200)
    const input = wrapper.get('input.bundle-search')
    expect(input.attributes('placeholder')).toBe('Enter a search term...')
    ;(input.element as HTMLInputElement).value = '"Bundle 3" nomatch'
    await input.trigger('keydown')
    await vi.advanceTimersByTimeAsync(300)
    await flushPromises()
    expect(shown(wrapper)).toEqual(['Bundle 3'])
    ;(input.element as HTMLInputElement).value = 'nothing'
    await input.trigger('change')
    await vi.advanceTimersByTimeAsync(300)
    await flushPromises()
    expect(shown(wrapper)).toEqual([])
    expect(wrapper.get('.loading').attributes('style')).toContain('display: none')
    wrapper.unmount()
  })
})
