// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest'
import { lookUpCardFaces } from './cardFaces'

describe('card faces', () => {
  it('lays the faces out and leaves the page as it was', () => {
    const host = document.createElement('div')
    host.innerHTML = '<p>catalogue</p>'
    document.body.appendChild(host)
    const laidOut = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get')
    lookUpCardFaces(host)
    expect(laidOut).toHaveBeenCalled()
    expect(host.innerHTML).toBe('<p>catalogue</p>')
    laidOut.mockRestore()
  })
})
