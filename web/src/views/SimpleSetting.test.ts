// @vitest-environment happy-dom
import { enableAutoUnmount, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import SimpleSetting from './SimpleSetting.vue'

enableAutoUnmount(afterEach)

const OPTIONS = [
  { name: '', value: null },
  { name: 'Albertsons', value: '233' },
  { name: 'Other', value: '7' },
]

function setting(props: Record<string, unknown> & { type: string }) {
  const wrapper = mount(SimpleSetting, { props: { name: 'delivery', ...props } })
  const emitted = () => wrapper.emitted('update:modelValue')?.map((args) => args[0]) ?? []
  return { wrapper, emitted }
}

describe('SimpleSetting', () => {
  it.each(['text', 'number'])('a %s input shows the value and emits its text on commit only', async (type) => {
    const { wrapper, emitted } = setting({ type, modelValue: '94103', placeholder: 'Enter your zipcode' })
    const input = wrapper.get('.simpleSettingInput input')
    expect(input.attributes()).toMatchObject({ type, name: 'delivery', placeholder: 'Enter your zipcode' })
    expect((input.element as HTMLInputElement).value).toBe('94103')
    ;(input.element as HTMLInputElement).value = '10001'
    await input.trigger('input')
    expect(emitted()).toEqual([])
    await input.trigger('change')
    expect(emitted()).toEqual(['10001'])
  })

  it('a check box shows truthiness and emits true, then false', async () => {
    const { wrapper, emitted } = setting({ type: 'checkbox', modelValue: 1 })
    const box = wrapper.get('input[type=checkbox]').element as HTMLInputElement
    expect(box.checked).toBe(true)
    await wrapper.setProps({ modelValue: false })
    expect(box.checked).toBe(false)
    await wrapper.get('input').setValue(true)
    await wrapper.get('input').setValue(false)
    expect(emitted()).toEqual([true, false])
  })

  it('a drop-down selects the current value and emits the chosen value as text', async () => {
    const { wrapper, emitted } = setting({ type: 'select', modelValue: '233', options: OPTIONS })
    const select = wrapper.get('select').element as HTMLSelectElement
    expect(select.name).toBe('delivery')
    expect([...select.options].map((o) => o.text)).toEqual(['', 'Albertsons', 'Other'])
    expect(select.value).toBe('233')
    await wrapper.get('select').setValue('7')
    // The option without a value answers its shown name.
    select.selectedIndex = 0
    await wrapper.get('select').trigger('change')
    expect(emitted()).toEqual(['7', ''])
  })

  it('a radio group checks nothing and emits the clicked entry value itself', async () => {
    const { wrapper, emitted } = setting({ type: 'radio', modelValue: '233', options: OPTIONS })
    const radios = wrapper.findAll('fieldset label input[type=radio]')
    expect(radios.map((r) => (r.element as HTMLInputElement).checked)).toEqual([false, false, false])
    expect(wrapper.findAll('label').map((l) => l.text())).toEqual(['', 'Albertsons', 'Other'])
    await radios[1].trigger('click')
    await radios[0].trigger('click')
    expect(emitted()).toEqual(['233', null])
  })

  it('refuses an unsupported control type before it is shown', () => {
    const errors: unknown[] = []
    // Stands for the framework's own handling, which reports the error and renders on.
    const parent = defineComponent({
      errorCaptured: (e) => (errors.push(e), false),
      render: () => h(SimpleSetting as never, { type: 'date', name: 'delivery' }),
    })
    const wrapper = mount(parent)
    expect(errors.map((e) => (e as Error).message)).toEqual(["Unsupported setting control type 'date'."])
    expect(wrapper.find('.simpleSettingInput').exists()).toBe(false)
    expect(wrapper.find('input').exists()).toBe(false)
  })
})
