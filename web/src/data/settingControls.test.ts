// @vitest-environment happy-dom
import { mount } from '@vue/test-utils'
import { expect, test } from 'vitest'
import { DELIVERY_DEFAULT_RETAILER_SETTING, DELIVERY_ZIPCODE_SETTING } from './settings'

test('the delivery controls render the simple setting control and pass its updates on', async () => {
  const zip = mount(DELIVERY_ZIPCODE_SETTING.component, { props: { name: 'delivery_zipcode', modelValue: '94110' } })
  const input = zip.get('input')
  expect(input.attributes()).toMatchObject({ type: 'text', name: 'delivery_zipcode', placeholder: 'Enter your zipcode' })
  expect((input.element as HTMLInputElement).value).toBe('94110')
  await input.setValue('10001')
  expect(zip.emitted('update:modelValue')).toEqual([['10001']])

  const store = mount(DELIVERY_DEFAULT_RETAILER_SETTING.component, { props: { name: 'delivery_default_retailer', modelValue: '233' } })
  const select = store.get('select')
  expect(select.findAll('option').map((o) => [o.text(), o.element.selected])).toEqual([
    ['', false],
    ['Albertsons', true],
  ])
  await select.setValue('233')
  expect(store.emitted('update:modelValue')).toEqual([['233']])
})
