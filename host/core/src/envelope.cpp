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
  std::string out = "{";
  if (!id_json.empty()) out.append("\"id\":").append(id_json).append(",");
  if (reply.ok) {
    out.append("\"ok\":true,\"value\":").append(one_line(std::move(reply.text)));
  } else {
    out.append("\"ok\":false,\"error\":").append(json_text(Json(reply.text)));
  }
  out.push_back('}');
  return out;
}

std::string event_text(uint32_t handler, std::string_view event_json) {
  return "{\"handler\":" + std::to_string(handler) + ",\"event\":" + one_line(std::string(event_json)) + "}";
}

}  // namespace lw
