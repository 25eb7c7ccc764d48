// @vitest-environment happy-dom
import { enableAutoUnmount, mount } from '@vue/test-utils'
import { afterEach, expect, test } from 'vitest'
import { defineComponent, h, markRaw } from 'vue'
import { DELIVERY_DEFAULT_RETAILER_SETTING, DELIVERY_ZIPCODE_SETTING, type SettingMetadata } from '../data/settings'
import SettingControl from './SettingControl.vue'

enableAutoUnmount(afterEach)

function control(setting: SettingMetadata, modelValue: unknown) {
  return mount(SettingControl, { props: { setting, modelValue } })
}

test('the delivery settings render the simple setting control and pass its updates on', async () => {
  const zip = control(DELIVERY_ZIPCODE_SETTING, '94110')
  const input = zip.get('input')
  expect(input.attributes()).toMatchObject({
    type: 'text',
    name: 'delivery_zipcode',
    placeholder: 'Enter your zipcode',
  })
  expect((input.element as HTMLInputElement).value).toBe('94110')
  await input.setValue('10001')
  expect(zip.emitted('update:modelValue')).toEqual([['10001']])

  const store = control(DELIVERY_DEFAULT_RETAILER_SETTING, '233')
  const select = store.get('select')
  expect(select.attributes('name')).toBe('delivery_default_retailer')
  expect(select.findAll('option').map((o) => [o.text(), o.element.selected])).toEqual([
    ['', false],
    ['Albertsons', true],
  ])
  await select.setValue('233')
  expect(store.emitted('update:modelValue')).toEqual([['233']])
})

test('a setting with a component of its own gets its name and value and passes its updates on', async () => {
  const Own = defineComponent({
    props: { name: { type: String, required: true }, modelValue: { type: null, default: undefined } },
    emits: ['update:modelValue'],
    setup:
      (props, { emit }) =>
      () =>
        h('button', {
          class: 'own',
          'data-name': props.name,
          onClick: () => emit('update:modelValue', `${props.modelValue}!`),
        }),
  })
  const wrapper = control({ name: 'own', title: 'Own', group: 'G', order: 0, component: markRaw(Own) }, 'v')
  const button = wrapper.get('button.own')
  expect(button.attributes('data-name')).toBe('own')
  await button.trigger('click')
  expect(wrapper.emitted('update:modelValue')).toEqual([['v!']])
})
