// @vitest-environment happy-dom
import { enableAutoUnmount, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { amount } from '../data/units'
import Amount from './Amount.vue'
import Unit from './Unit.vue'

enableAutoUnmount(afterEach)

function shown(value: string, unit = 'cup', noSpace = false) {
  const wrapper = mount(Amount, { props: { value: amount(value, unit), noSpace } })
  const whole = wrapper.find('.whole')
  const fractional = wrapper.find('.fractional')
  return {
    whole: whole.exists() ? whole.text() : undefined,
    gap: whole.exists() ? (whole.element as HTMLElement).style.marginRight : undefined,
    raised: fractional.exists() ? fractional.find('sup').text() : undefined,
    lowered: fractional.exists() ? fractional.find('sub').text() : undefined,
    text: wrapper.text(),
  }
}

describe('Amount', () => {
  it.each([
    // value, whole, gap after the whole, numerator, denominator
    ['5/2', '2', '4px', '1', '2'],
    ['3/4', undefined, undefined, '3', '4'],
    ['3', '3', '', undefined, undefined],
    ['0', undefined, undefined, undefined, undefined],
    ['1/3', undefined, undefined, '1', '3'],
    ['1/128', undefined, undefined, '1', '100'],
    ['1/1000', undefined, undefined, undefined, undefined],
    ['7/128', undefined, undefined, '1', '20'],
    ['259/128', '2', '4px', '1', '50'],
  ])('%s shows whole %s, gap %s, fraction %s/%s', (value, whole, gap, raised, lowered) => {
    expect(shown(value)).toMatchObject({ whole, gap, raised, lowered })
  })

  it('leaves out the gap with noSpace', () => {
    expect(shown('5/2', 'cup', true)).toMatchObject({ whole: '2', gap: '', text: '21/2' })
  })
})

describe('Unit', () => {
  it.each([
    ['teaspoons', 'tsp'],
    ['tablespoon', 'tbsp'],
    ['pound', 'lb'],
    ['cup', 'cup'],
    ['item', ''],
    ['', ''],
  ])('%s shows "%s"', (word, text) => {
    const wrapper = mount(Unit, { props: { value: word } })
    expect(wrapper.text()).toBe(text)
    expect(wrapper.find('span').exists()).toBe(text !== '')
  })
})
