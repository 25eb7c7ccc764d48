// The JSON texts that carry an answer and an event to a page, the same for
// every host:
//   answer: {"id":<id>,"ok":true,"value":<value>} | {"id":<id>,"ok":false,"error":<text>}
//   event:  {"handler":<n>,"event":<event object>}
// Both are valid UTF-8 and hold no raw line end, so a line-based transport
// can carry them as one line each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lw/plugin.hpp"

namespace lw {

// Room a service leaves in the capacity of a large answer's text, so that its
// envelope (and a transport's line end) wraps it without a copy.
inline constexpr size_t kEnvelopeRoom = 64;

// The answer; without an id (empty) the object starts with "ok", for a
// transport that puts the request's id in front itself.
std::string answer_text(Reply reply, std::string_view id_json = {});

std::string event_text(uint32_t handler, std::string_view event_json);

}  // namespace lw
