// @vitest-environment happy-dom
import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// The recipe store is driven by hand so that a test decides when each read ends.
const store = vi.hoisted(() => {
  type Read = { kind: string; args: unknown[]; finish: (recipes?: object[]) => void }
  // renderTakes: how far the clock moves while the catalogue first renders its list.
  return {
    reads: [] as Read[],
    ahead: [] as unknown[][],
    state: null as unknown as { recipes: object[] },
    renderTakes: 0,
  }
})
vi.mock('../data/recipes', async () => {
  const { reactive } = await import('vue')
  store.state = reactive({ recipes: [] as object[] })
  const read = (kind: string, args: unknown[], apply: (r: object[]) => void) =>
    new Promise((resolve) =>
      store.reads.push({ kind, args, finish: (r = []) => (apply(r), resolve(store.state.recipes)) }),
    )
  return {
    RecipesStore: {
      get recipes() {
        const takes = store.renderTakes
        store.renderTakes = 0
        if (takes) vi.advanceTimersByTime(takes)
        return store.state.recipes
      },
      reset: (...args: unknown[]) => {
        store.state.recipes = []
        return read('reset', args, (r) => (store.state.recipes = r))
      },
      fetchNext: (...args: unknown[]) => read('fetchNext', args, (r) => store.state.recipes.push(...r)),
      readFirstPageAhead: async (...args: unknown[]) => void store.ahead.push(args),
    },
  }
})
vi.mock('../data/mealplan', () => ({ MealplanStore: { chosenRecipes: [] } }))
vi.mock('../data/databases', async () => ({
  RecipeDatabasesStore: (await import('vue')).reactive({ secondaries: new Map() }),
}))
vi.mock('../data/images', () => ({ ImagesStore: { getImageUrl: async () => undefined } }))

import RecipeCard from './Card.vue'
import Catalog from './Catalog.vue'
import { widgetKit } from './widgetKit'

const recipes = (n: number, from = 0) =>
  Array.from({ length: n }, (_, i) => ({
    iddatabase: 0,
    idrecipe: from + i + 1,
    name: `r${from + i}`,
    steps: [],
    ingredients: [],
    requiredTools: [],
    tips: [],
  }))

let width = 1180
function resize(to: number) {
  width = to
  window.dispatchEvent(new Event('resize'))
}

describe('Catalog', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    store.reads.length = 0
    store.ahead.length = 0
    width = 1180
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => width)
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  async function mounted() {
    const wrapper = mount(Catalog, { global: { plugins: [widgetKit] }, attachTo: document.body })
    await flushPromises()
    return wrapper
  }
  const reads = () => store.reads.map((r) => [r.kind, ...r.args])

  it('searches once after the debounce, with five measured rows, and pads the toolbar to the grid', async () => {
    const wrapper = await mounted()
    expect(reads()).toEqual([])
    // The first page of the measured size is read ahead while the debounce runs.
    expect(store.ahead).toEqual([[20]])
    await wrapper.get('.searchBarInput').setValue('chicken "green beans"')
    await vi.advanceTimersByTimeAsync(299)
    expect(reads()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(reads()).toEqual([['reset', ['chicken*', 'green beans'], 20]])
    expect(wrapper.get('.recipeToolbar').attributes('style')).toContain('padding-right: 60px')
    expect(wrapper.get('.loading').isVisible()).toBe(true)
    store.reads[0].finish(recipes(20))
    await flushPromises()
    expect(wrapper.findAll('.recipeCard')).toHaveLength(20)
    expect(wrapper.get('.loading').isVisible()).toBe(false)
    wrapper.unmount()
  })

  it('starts the delay of its first search as it is made: a slow first render waits out part of it', async () => {
    store.renderTakes = 250
    const wrapper = await mounted()
    await vi.advanceTimersByTimeAsync(49)
    expect(reads()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    // The page size is the measured one all the same.
    expect(reads()).toEqual([['reset', [], 20]])
    wrapper.unmount()
  })

  it('tops up the last row after a resize, but not while a search is being read', async () => {
    const wrapper = await mounted()
    await vi.advanceTimersByTimeAsync(300)
    store.reads[0].finish(recipes(20))
    await flushPromises()
    // A resize while a new search is read reads nothing: the list is about to be replaced.
    await wrapper.get('.searchBarInput').setValue('rice')
    await vi.advanceTimersByTimeAsync(300)
    resize(3 * 288)
    await flushPromises()
    expect(reads()).toEqual([
      ['reset', [], 20],
      ['reset', ['rice*'], 20],
    ])
    store.reads[1].finish(recipes(20))
    await flushPromises()
    resize(3 * 288 + 100)
    await flushPromises()
    expect(reads().slice(2)).toEqual([['fetchNext', 1]])
    store.reads[2].finish(recipes(1, 20))
    await flushPromises()
    resize(3 * 288)
    await flushPromises()
    expect(reads().slice(3)).toEqual([['fetchNext', 3]])
    store.reads[3].finish([])
    await flushPromises()
    // Narrower than one column: nothing to read.
    resize(287)
    await flushPromises()
    expect(reads()).toHaveLength(4)
    wrapper.unmount()
  })

  it('reads on to fill a short area only once the frame showing the page is drawn', async () => {
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(() => 600)
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(() => 300)
    const wrapper = await mounted()
    await vi.advanceTimersByTimeAsync(300)
    store.reads[0].finish(recipes(20))
    await flushPromises()
    // A read now would hold back the frame that shows the first cards.
    expect(reads()).toEqual([['reset', [], 20]])
    await vi.advanceTimersByTimeAsync(50)
    expect(reads()).toEqual([
      ['reset', [], 20],
      ['fetchNext', 20],
    ])
    wrapper.unmount()
  })

  it('appends a page without making or rendering the cards before it again', async () => {
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(() => 600)
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(() => 300)
    const wrapper = await mounted()
    const cards = () =>
      wrapper.findAllComponents(RecipeCard).map((c) => ({ el: c.element, vnode: c.vm.$.vnode, tree: c.vm.$.subTree }))
    const shown = () =>
      wrapper.findAll('.cards > .cardRows > div > .recipeCard').map((c) => Number(c.attributes('data-idrecipe')))
    const ids = (from: number, n: number) => recipes(n, from).map((r) => r.idrecipe)
    await vi.advanceTimersByTimeAsync(300)
    store.reads[0].finish(recipes(20))
    await flushPromises()
    for (let page = 1; page <= 3; page++) {
      const before = cards()
      // The area is still short: the next page is read once the last one is drawn.
      await vi.advanceTimersByTimeAsync(50)
      expect(reads().at(-1)).toEqual(['fetchNext', 20])
      store.reads.at(-1)!.finish(recipes(20, 20 * page))
      await flushPromises()
      expect(shown()).toEqual(ids(0, 20 * (page + 1)))
      const after = cards()
      const remade = before.flatMap((c, i) =>
        Object.entries(c).every(([k, v]) => after[i][k as keyof typeof c] === v) ? [] : [i],
      )
      expect(remade).toEqual([])
    }
    // A new search starts the grid over with its own cards, and pages on from them.
    await vi.advanceTimersByTimeAsync(50)
    const unfinished = store.reads.at(-1)!
    await wrapper.get('.searchBarInput').setValue('rice')
    await vi.advanceTimersByTimeAsync(300)
    unfinished.finish()
    store.reads.at(-1)!.finish(recipes(20, 100))
    await flushPromises()
    expect(shown()).toEqual(ids(100, 20))
    await vi.advanceTimersByTimeAsync(50)
    store.reads.at(-1)!.finish(recipes(20, 120))
    await flushPromises()
    expect(shown()).toEqual(ids(100, 40))
    wrapper.unmount()
  })

  it('shows no spinner row when there is nothing at all, and searches again when a database is registered', async () => {
    const { RecipeDatabasesStore } = (await import('../data/databases')) as unknown as {
      RecipeDatabasesStore: { secondaries: Map<number, object> }
    }
    const wrapper = await mounted()
    await vi.advanceTimersByTimeAsync(300)
    store.reads[0].finish([])
    await flushPromises()
    expect(wrapper.find('.loading').exists()).toBe(false)
    // A search text that finds nothing keeps the spinner row away too.
    await wrapper.get('.searchBarInput').setValue('nothing')
    await vi.advanceTimersByTimeAsync(300)
    store.reads[1].finish([])
    await flushPromises()
    expect(wrapper.find('.loading').exists()).toBe(false)
    RecipeDatabasesStore.secondaries = new Map([[1, { iddatabase: 1 }]])
    await flushPromises()
    expect(wrapper.find('.loading').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(300)
    expect(reads().at(-1)).toEqual(['reset', ['nothing*'], 20])
    store.reads[2].finish([])
    await flushPromises()
    expect(wrapper.get('.loading').attributes('style')).toContain('margin-top: 8px')
    wrapper.unmount()
  })
})
