// @vitest-environment happy-dom
import { enableAutoUnmount, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'

vi.mock('../data/images', () => ({ ImagesStore: { getImageUrl: async () => undefined } }))

import { viewRecipe } from '../testing/viewRecipes'
import Details from './Details.vue'

enableAutoUnmount(afterEach)

const RECIPE = viewRecipe({ requiredTools: ['Large pan', 'Colander'], tips: ['Salt the water.'] })

describe('Details', () => {
  it('lists the tools and the tips in their own lists, each under its heading', () => {
    const wrapper = mount(Details, { props: { recipe: RECIPE } })
    const list = (name: string) => {
      const part = wrapper.get(`.details .sidebar > .${name}`)
      return [part.get('h4').text(), ...part.findAll('li').map((li) => li.text())]
    }
    expect(list('tools')).toEqual(['Tools', 'Large pan', 'Colander'])
    expect(list('tips')).toEqual(['Tips', 'Salt the water.'])
    expect(wrapper.findAll('.details .sidebar > div').map((d) => d.classes())).toEqual([
      ['ingredients'],
      ['tools'],
      ['tips'],
    ])
  })
})
