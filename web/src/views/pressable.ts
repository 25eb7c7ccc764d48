// `v-pressable`: an element that a click works (a card, an icon) becomes a control of the keyboard
// as a button is: Tab reaches it, and Enter or Space clicks it, so its own click handler serves
// both.
import type { Directive } from 'vue'

function onKeydown(e: KeyboardEvent) {
  if (e.key !== 'Enter' && e.key !== ' ') return
  const el = e.currentTarget as Element
  // A key on a control inside it (a card's zoom icon) is that control's.
  if (e.target !== el) return
  // Space would scroll the page.
  e.preventDefault()
  // Icons are drawings, which have no click() of their own.
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }))
}

export const vPressable: Directive<Element> = {
  mounted(el) {
    el.setAttribute('tabindex', '0')
    el.setAttribute('role', 'button')
    el.addEventListener('keydown', onKeydown as EventListener)
  },
  beforeUnmount(el) {
    el.removeEventListener('keydown', onKeydown as EventListener)
  },
}
