#include "lw/envelope.hpp"

#include "lw/json_text.hpp"
#include "lw/utf8.hpp"

namespace lw {

namespace {

// A value spliced in as text: JSON never needs a raw line end, so any in a
// service's hand-written text is only white space.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (!valid_utf8(text)) text = lossy_utf8(text);
  return text;
}

}  // namespace

std::string answer_text(Reply reply, std::string_view id_json) {
  const bool ok = reply.ok;
  std::string value = !ok                          ? json_text(Json(reply.text))
                      : reply.bytes || reply.written ? std::move(reply).value_text()
                                                     : one_line(std::move(reply.text));
  std::string head = "{";
  if (!id_json.empty()) head.append("\"id\":").append(id_json).append(",");
  head.append(ok ? "\"ok\":true,\"value\":" : "\"ok\":false,\"error\":");
  // Wrapped in place where the value left room (kEnvelopeRoom): an answer of
  // tens of megabytes is then moved within its own memory, not copied.
  if (value.capacity() >= head.size() + value.size() + 2) {
    value.insert(0, head);
    value.push_back('}');
    return value;
  }
  std::string out;
  // With room for a transport's line end, which would otherwise grow it again.
  out.reserve(head.size() + value.size() + 2);
  out.append(head).append(value).push_back('}');
  return out;
}

std::string event_text(uint32_t handler, std::string_view event_json) {
  return "{\"handler\":" + std::to_string(handler) + ",\"event\":" + one_line(std::string(event_json)) + "}";
}

}  // namespace lw
