// @vitest-environment happy-dom
import { enableAutoUnmount, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'

vi.mock('../data/images', () => ({ ImagesStore: { getImageUrl: async () => undefined } }))

import { viewRecipe } from '../testing/viewRecipes'
import Card from './Card.vue'
import { widgetKit } from './widgetKit'

enableAutoUnmount(afterEach)

const RECIPE = viewRecipe({
  iddatabase: 3,
  idrecipe: 41,
  name: 'Garlic Noodles',
  estimatedTime: { min: 20, max: 30 },
  calories: 650,
  thumbnail: 12,
})

function card(recipe: object = RECIPE, selected = false) {
  return mount(Card, { props: { recipe: recipe as never, selected }, global: { plugins: [widgetKit] } })
}

describe('Card', () => {
  it('shows the name, calories, time range and thumbnail of its recipe', () => {
    const wrapper = card()
    expect(wrapper.get('h4').text()).toBe('Garlic Noodles')
    expect(wrapper.get('.calories').element.textContent).toBe('650 calories')
    expect(wrapper.get('.time').element.textContent).toBe('20 — 30 min ')
    expect(wrapper.get('img.thumbnail').attributes('draggable')).toBe('false')
    expect(wrapper.attributes()).toMatchObject({ 'data-idrecipe': '41', 'data-iddatabase': '3', draggable: 'true' })
  })

  it.each([
    ['no calories, no time, no picture', { calories: 0, estimatedTime: undefined, thumbnail: null }, null, null],
    ['a missing bound', { calories: null, estimatedTime: { min: null, max: 15 } }, null, ' — 15 min '],
  ])('with %s', (_case, changes, calories, time) => {
    const wrapper = card({ ...RECIPE, ...changes })
    expect(wrapper.find('.calories').exists() ? wrapper.get('.calories').text() : null).toBe(calories)
    expect(wrapper.find('.time').exists() ? wrapper.get('.time').element.textContent : null).toBe(time)
  })

  it('asks for the opposite of its selection on a click', async () => {
    const unselected = card(RECIPE, false)
    await unselected.trigger('click')
    const selected = card(RECIPE, true)
    await selected.trigger('click')
    expect(unselected.emitted('select')).toEqual([[true]])
    expect(selected.emitted('select')).toEqual([[false]])
    expect(selected.classes()).toContain('selected')
  })

  it('opens the details from the zoom icon without selecting', async () => {
    const wrapper = card()
    await wrapper.get('.zoom').trigger('click')
    expect(wrapper.emitted('showDetails')).toEqual([[RECIPE]])
    expect(wrapper.emitted('select')).toBeUndefined()
  })

  it('highlights under the pointer and drags its key as a copy', async () => {
    const wrapper = card()
    await wrapper.trigger('mouseenter')
    expect(wrapper.classes()).toContain('highlighted')
    await wrapper.trigger('mouseleave')
    expect(wrapper.classes()).not.toContain('highlighted')
    const data = new Map<string, string>()
    const dataTransfer = { setData: (t: string, v: string) => data.set(t, v), effectAllowed: 'all' }
    await wrapper.trigger('dragstart', { dataTransfer })
    expect([...data]).toEqual([['application/recipe', '3.41']])
    expect(dataTransfer.effectAllowed).toBe('copy')
  })
})
