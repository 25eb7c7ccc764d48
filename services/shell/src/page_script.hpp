// The shell service's page script: links that ask for a new window open
// with the desktop's handler instead. It runs in every page before the
// page's own script and talks to the bridge as the page does, with request
// ids of its own so the page's answers never mix with these.
#pragma once

namespace lw::shell {

inline constexpr const char* kLinkClickScript = R"js((() => {
  let next = 0
  const open = (path) =>
    new Promise((resolve, reject) => {
      const id = 'lw-shell-open-' + ++next
      const answer = (e) => {
        let a
        try {
          a = JSON.parse(e.detail)
        } catch {
          return
        }
        if (a.id !== id) return
        window.removeEventListener('lw:answer', answer)
        if (a.ok) resolve(a.value ?? null)
        else reject(a.error)
      }
      window.addEventListener('lw:answer', answer)
      const detail = JSON.stringify({ id, cmd: 'plugin:shell|open', args: { path } })
      window.dispatchEvent(new CustomEvent('lw:invoke', { detail }))
    })
  const onClick = (e) => {
    let el = e.target
    while (el && !(el instanceof HTMLAnchorElement)) el = el.parentElement
    if (!el) return
    const href = el.href
    if (href && /^(https?:\/\/|mailto:|tel:)/.test(href) && el.target === '_blank') {
      e.preventDefault()
      // Not awaited: a failure surfaces as the page's unhandled rejection.
      open(href)
    }
  }
  const install = () => document.body.addEventListener('click', onClick)
  if (document.readyState === 'complete' || document.readyState === 'interactive') install()
  else window.addEventListener('DOMContentLoaded', install, true)
})();
)js";

}  // namespace lw::shell
