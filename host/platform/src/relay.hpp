// Scripts of the window transport.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lw::platform::relay {

// The isolated world that holds the "lw" message handler and the relay;
// the page's own scripts cannot reach either.
inline constexpr const char* kWorld = "ladlewise-bridge";
inline constexpr const char* kHandler = "lw";

// Injected into the top frame of app pages only, in kWorld. Carries
// 'lw:invoke' requests from the page to the native side and the answers
// back as 'lw:answer'. Details are JSON texts: strings are the one kind of
// value that crosses between worlds unchanged. `max_request_size`: the
// bridge's bound on a request's text (kMaxRequestSize).
inline std::string script(uint64_t max_request_size) {
  std::string text = R"js((() => {
  const handler = window.webkit.messageHandlers.lw;
  const answer = (detail) => window.dispatchEvent(new CustomEvent('lw:answer', { detail }));
  window.addEventListener('lw:invoke', (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    let id = null;
    // A text longer than a request may be is not parsed here (it would take
    // ten times its size): the native side refuses it unparsed, with its id.
    if (text.length <= MAX_REQUEST_SIZE) {
      try {
        id = JSON.parse(text).id ?? null;
      } catch {
        return;
      }
    }
    handler.postMessage(text).then(
      // The reply is a JSON object text; the id goes in front of its members
      // unless the reply names it.
      (reply) => answer(reply.startsWith('{"id":') ? reply : '{"id":' + JSON.stringify(id) + ',' + reply.slice(1)),
      (err) => answer(JSON.stringify({ id, ok: false, error: String((err && err.message) || err) })),
    );
  });
})();
)js";
  // Counted in UTF-16 units, each at least one byte of the UTF-8 text the bound counts.
  const std::string_view mark = "MAX_REQUEST_SIZE";
  text.replace(text.find(mark), mark.size(), std::to_string(max_request_size));
  return text;
}

// Called in kWorld with the argument `text`: one event for a page callback.
inline constexpr const char* kEventBody = "window.dispatchEvent(new CustomEvent('lw:event', { detail: text }));";

}  // namespace lw::platform::relay
