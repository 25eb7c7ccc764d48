// @vitest-environment happy-dom
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { widgetKit as ElementPlus } from './widgetKit'
import { widgetKitLater } from './widgetKitLater'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { BundleDownloadsStore } from '../data/bundleDownloads'
import RecipeBundleCard from './BundleCard.vue'
import RecipeCard from './Card.vue'

enableAutoUnmount(afterEach)

const BUNDLE = Object.freeze({
  name: 'Plated',
  description: 'Recipes from the now defunct Plated meal kit service.',
  authoritativeUri: 'https://h.example/s/x/plated.db.zip?raw=1',
  thumbnailImageUri: 'https://h.example/s/y/box.jpeg?raw=1',
  thumbnailAlt: 'A box',
})
const state = BundleDownloadsStore.privateState

afterEach(() => {
  state.downloadProgresses.clear()
  state.errorMessages.clear()
  vi.restoreAllMocks()
})

function card(owned: boolean) {
  return mount(RecipeBundleCard, {
    props: { bundle: BUNDLE, owned },
    global: { plugins: [ElementPlus, widgetKitLater] },
  })
}

describe('bundle card', () => {
  it.each([
    // state, progress, error, owned -> card classes, bar width, label, disabled, error sign
    ['available', undefined, undefined, false, [], null, 'Download', false, false],
    ['just started', [0, 0], undefined, false, ['downloading'], '0.00%', 'Downloading...', true, false],
    ['a third done', [3, 1], undefined, false, ['downloading'], '33.33%', 'Downloading...', true, false],
    ['setting up', [3, 3], undefined, false, ['downloading'], '100.00%', 'Setting up...', true, false],
    ['past the total', [3, 5], undefined, false, ['downloading'], '100.00%', 'Setting up...', true, false],
    ['failed', undefined, 'invalid Zip archive: Invalid zip header', false, [], null, 'Retry', false, true],
    ['owned', undefined, undefined, true, ['owned'], null, 'Owned', true, false],
  ] as const)('%s', async (_state, progress, error, owned, classes, bar, label, disabled, sign) => {
    if (progress)
      state.downloadProgresses.set(BUNDLE.authoritativeUri, { totalSize: progress[0], totalDownloaded: progress[1] })
    if (error) state.errorMessages.set(BUNDLE.authoritativeUri, error)
    const wrapper = card(owned)
    await flushPromises()
    const root = wrapper.get('.bundle-card')
    expect(root.classes().filter((c) => c !== 'bundle-card')).toEqual(classes)
    expect(root.get('h3').text()).toBe('Plated')
    expect(root.get('.thumbnail img').attributes()).toMatchObject({ src: BUNDLE.thumbnailImageUri, alt: 'A box' })
    expect(wrapper.find('.download-progress-overlay').exists()).toBe(bar !== null)
    expect(
      wrapper.find('.download-progress-bar').exists()
        ? wrapper.get('.download-progress-bar').attributes('style')
        : null,
    ).toBe(bar === null ? null : `width: ${bar};`)
    const button = wrapper.get('.download-link button')
    expect(button.text()).toBe(label)
    expect(button.find('.owned-text').exists()).toBe(owned)
    expect(button.attributes('disabled') !== undefined).toBe(disabled)
    expect(wrapper.find('.download-link .error .el-icon').exists()).toBe(sign)
  })

  it('bears the component name Card, as the recipe card does', () => {
    expect(card(false).vm.$options.name).toBe('Card')
    expect((RecipeCard as { __name?: string }).__name).toBe('Card')
  })

  it("the error sign's tooltip shows the stored error text", async () => {
    const text = 'invalid Zip archive: Could not find central directory end'
    state.errorMessages.set(BUNDLE.authoritativeUri, text)
    const wrapper = mount(RecipeBundleCard, {
      props: { bundle: BUNDLE, owned: false },
      global: { plugins: [ElementPlus, widgetKitLater] },
      attachTo: document.body,
    })
    await flushPromises()
    await wrapper.get('.download-link .error .el-icon').trigger('mouseenter')
    await vi.waitFor(
      () => expect([...document.querySelectorAll('.el-popper')].map((e) => e.textContent?.trim())).toContain(text),
      {
        timeout: 60000,
      },
    )
    wrapper.unmount()
  })

  it('a click downloads the bundle unless it is owned', async () => {
    const download = vi.spyOn(BundleDownloadsStore, 'download').mockResolvedValue()
    state.errorMessages.set(BUNDLE.authoritativeUri, 'failed before')
    await card(false).get('.download-link button').trigger('click')
    expect(download).toHaveBeenCalledWith(BUNDLE)
    download.mockClear()
    const owned = card(true)
    owned.findComponent({ name: 'DownloadLink' }).vm.$emit('download')
    await flushPromises()
    expect(download).not.toHaveBeenCalled()
  })
})
