// The faces the recipe cards write in: the name in bold, the details in
// italic (Card.vue's styles). A browser looks a face up the first time it lays
// text out in it, which takes milliseconds where the page's fonts are missing
// and each one of the font list is tried. Laid out once, out of sight, while
// the catalogue waits out its first search's delay, they are found when the
// first cards are drawn.
export function lookUpCardFaces(host: HTMLElement): void {
  const probe = host.ownerDocument.createElement('div')
  probe.setAttribute('aria-hidden', 'true')
  probe.style.cssText = 'position: absolute; visibility: hidden; pointer-events: none'
  probe.innerHTML = '<h4>Aa</h4><div style="font-size: 13px; font-style: italic">Aa</div>'
  host.appendChild(probe)
  // Reading a size lays the text out now.
  void probe.offsetHeight
  probe.remove()
}
