#include "lw/envelope.hpp"

#include "lw/json_text.hpp"
#include "lw/request_json.hpp"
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
  std::string value = !ok                            ? json_text(Json(reply.text))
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

std::optional<std::string> request_size_refusal(std::optional<uint64_t> size) {
  if (size && *size <= kMaxRequestSize) return std::nullopt;
  const std::string bound = std::to_string(kMaxRequestSize) + " bytes a request may hold";
  if (!size) return "the request is longer than the " + bound;
  return "the request is " + std::to_string(*size) + " bytes, more than the " + bound;
}

PageRequest oversized_request(std::string_view head, std::optional<uint64_t> size) {
  // The id comes first in every transport's request; a cut text still gives it.
  constexpr size_t kHead = 256;
  PageRequest r;
  auto parsed = parse_request_json(head.substr(0, kHead));
  if (parsed.value.is_object() && parsed.value.contains("id")) r.id = plain_json(parsed.value["id"]);
  r.error = request_size_refusal(size).value_or("the request is too long");
  return r;
}

PageRequest read_request(std::string_view text) {
  if (request_size_refusal(text.size())) return oversized_request(text, text.size());
  PageRequest r;
  auto parsed = parse_request_json(text);
  Json& message = parsed.value;
  if (message.is_object() && message.contains("id")) r.id = plain_json(message["id"]);
  if (parsed.error) {
    r.error = std::move(parsed.error);
    return r;
  }
  auto cmd = message.is_object() ? message.find("cmd") : message.end();
  if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
    r.error = "the request is not a JSON object with a command text \"cmd\"";
    return r;
  }
  r.command = std::move(cmd->get_ref<std::string&>());
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) r.args = std::move(*args);
  if (auto parts = message.find("parts"); parts != message.end()) r.parts = std::move(*parts);
  return r;
}

}  // namespace lw
