// The JSON texts that carry a request from a page and an answer and an event
// to it, the same for every host:
//   request: {"id":<id>,"cmd":<text>,"args":<object>,"parts":<byte parts>}
//            (id and parts where the transport uses them)
//   answer: {"id":<id>,"ok":true,"value":<value>} | {"id":<id>,"ok":false,"error":<text>}
//   event:  {"handler":<n>,"event":<event object>}
// Both are valid UTF-8 and hold no raw line end, so a line-based transport
// can carry them as one line each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "lw/json.hpp"
#include "lw/plugin.hpp"

namespace lw {

// Room a service leaves in the capacity of a large answer's text, so that its
// envelope (and a transport's line end) wraps it without a copy.
inline constexpr size_t kEnvelopeRoom = 64;

// The answer; without an id (empty) the object starts with "ok", for a
// transport that puts the request's id in front itself. A failure goes as
// its message only; its kind stays native.
std::string answer_text(Reply reply, std::string_view id_json = {});

std::string event_text(uint32_t handler, std::string_view event_json);

// The most a request may hold, its text and bytes together. The largest the
// page sends is a card picture's raw pixels at the import's cap (4096 x 4096
// RGBA, 64 MiB); reading a text takes about ten times its size.
inline constexpr uint64_t kMaxRequestSize = uint64_t(80) << 20;

// The refusal of a request of `size` bytes (unknown: more than were read),
// or nothing when it is within kMaxRequestSize.
std::optional<std::string> request_size_refusal(std::optional<uint64_t> size);

// One request read from its text. On a refusal `id` is still what was read
// of it, so a transport that numbers its answers can answer it.
struct PageRequest {
  std::optional<Json> id;  // none when the text has none
  std::string command;
  Json args = Json::object();  // an absent object counts as an empty one
  Json parts;                  // null when the request has no byte parts
  std::optional<std::string> error;
};

// Reads a request's text strictly (lw/request_json.hpp). One over
// kMaxRequestSize is refused before it is parsed; only its head is read,
// for the id.
PageRequest read_request(std::string_view text);
// A request of `size` bytes of which a transport kept only the first ones,
// `head`, refused for its size.
PageRequest oversized_request(std::string_view head, std::optional<uint64_t> size);

}  // namespace lw
