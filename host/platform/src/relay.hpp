// Scripts of the window transport.
#pragma once

namespace lw::platform::relay {

// The isolated world that holds the "lw" message handler and the relay;
// the page's own scripts cannot reach either.
inline constexpr const char* kWorld = "ladlewise-bridge";
inline constexpr const char* kHandler = "lw";

// Injected into the top frame of app pages only, in kWorld. Carries
// 'lw:invoke' requests from the page to the native side and the answers
// back as 'lw:answer'. Details are JSON texts: strings are the one kind of
// value that crosses between worlds unchanged.
inline constexpr const char* kScript = R"js((() => {
  const handler = window.webkit.messageHandlers.lw;
  const answer = (detail) => window.dispatchEvent(new CustomEvent('lw:answer', { detail }));
  window.addEventListener('lw:invoke', (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    let id = null;
    try {
      id = JSON.parse(text).id ?? null;
    } catch {
      return;
    }
    handler.postMessage(text).then(
      // The reply is a JSON object text; the id goes in front of its members.
      (reply) => answer('{"id":' + JSON.stringify(id) + ',' + reply.slice(1)),
      (err) => answer(JSON.stringify({ id, ok: false, error: String((err && err.message) || err) })),
    );
  });
})();
)js";

// Called in kWorld with the argument `text`: one event for a page callback.
inline constexpr const char* kEventBody = "window.dispatchEvent(new CustomEvent('lw:event', { detail: text }));";

}  // namespace lw::platform::relay
