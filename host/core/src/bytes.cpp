/*
 * Encodes and decodes standard base64 with "=" padding, and writes bytes as a JSON string with
 * BASE64_PREFIX. It also attaches a request's byte parts: the parts array names arguments left
 * null together with their sizes, the request body is cut into consecutive slices of those sizes,
 * and each slice becomes that argument as a binary Json of its own subtype. part_sizes checks the
 * whole array before any argument is touched, so a refused request leaves the arguments as they
 * were.
 */
#include "lw/bytes.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace lw {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

// Maps each alphabet character to its 6-bit value. Every other byte, '=' included, maps to
// kInvalid.
constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kDecode = make_decode_table();

// Printable ASCII is shown quoted; any other byte is shown as two lower-case hex digits, e.g. 10
// gives "0x0a".
std::string symbol_text(uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return std::string("'") + static_cast<char>(b) + "'";
  static const char hex[] = "0123456789abcdef";
  return std::string("0x") + hex[b >> 4] + hex[b & 15];
}

Error invalid_symbol(size_t offset, uint8_t b) {
  return Error{"Invalid symbol " + symbol_text(b) + ", offset " + std::to_string(offset) + "."};
}

}  // namespace

namespace {
// Encodes whole groups of three bytes; returns the characters written.
size_t encode_groups(char* o, const uint8_t* in, size_t groups) {
  for (size_t g = 0; g < groups; ++g, in += 3, o += 4) {
    // Three bytes form 24 bits, which are read off as four 6-bit alphabet indexes.
    const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  return groups * 4;
}
}  // namespace

void base64_append(std::string& out, const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  // Reserves the full padded length: 5 bytes need (5+2)/3*4 = 8 characters.
  out.reserve(out.size() + (size + 2) / 3 * 4);
  // Through a small buffer, so the output is written once, not zeroed first.
  char buf[4096];
  // The 4096-character buffer holds 1024 groups of four characters per pass.
  constexpr size_t kGroups = sizeof(buf) / 4;
  size_t groups = size / 3;
  while (groups > 0) {
    const size_t n = groups < kGroups ? groups : kGroups;
    out.append(buf, encode_groups(buf, in, n));
    in += n * 3;
    groups -= n;
  }
  const size_t rest = size % 3;
  if (rest != 0) {
    const bool two = rest == 2;
    // One leftover byte gives two symbols and "=="; two give three symbols and "=". For "M"
    // (0x4D), v >> 18 is 19 ('T') and (v >> 12) & 63 is 16 ('Q'), which gives "TQ==".
    const uint32_t v = (uint32_t{in[0]} << 16) | (two ? uint32_t{in[1]} << 8 : 0);
    const char tail[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], two ? kAlphabet[(v >> 6) & 63] : '=', '='};
    out.append(tail, 4);
  }
}

std::string base64_encode(const void* data, size_t size) {
  std::string s;
  base64_append(s, data, size);
  return s;
}

Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
  size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  const size_t body = text.size() - pad;
  // Every symbol of the body must be of the alphabet ('=' included: padding
  // only ever ends the text).
  for (size_t i = 0; i < body; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (kDecode[b] == kInvalid) return invalid_symbol(i, b);
  }
  const size_t rest = body % 4;
  if (rest == 1) return Error{"Encoded text cannot have a 6-bit remainder."};
  // A remainder of 2 needs two '=', a remainder of 3 needs one, and a whole last group needs none.
  if ((rest == 0 && pad != 0) || (rest != 0 && pad != 4 - rest)) return Error{"Invalid padding"};

  std::vector<uint8_t> out;
  // Each whole group gives 3 bytes and a remainder of r symbols gives r-1, e.g. a 6-symbol body
  // gives 3 + 1 = 4 bytes.
  out.resize(body / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t* o = out.data();
  size_t i = 0;
  for (; i + 4 <= body; i += 4) {
    const uint32_t v = (uint32_t{kDecode[in[i]]} << 18) | (uint32_t{kDecode[in[i + 1]]} << 12) |
                       (uint32_t{kDecode[in[i + 2]]} << 6) | kDecode[in[i + 3]];
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
    o += 3;
  }
  if (rest != 0) {
    uint32_t v = (uint32_t{kDecode[in[i]]} << 18) | (uint32_t{kDecode[in[i + 1]]} << 12);
    if (rest == 3) v |= uint32_t{kDecode[in[i + 2]]} << 6;
    // The bits of the last symbol beyond the last whole byte must be zero.
    const uint32_t unused = rest == 2 ? (v & 0xFFFF) : (v & 0xFF);
    if (unused != 0)
      return Error{"Invalid last symbol " + symbol_text(in[body - 1]) + ", offset " + std::to_string(body - 1) + "."};
    o[0] = static_cast<uint8_t>(v >> 16);
    if (rest == 3) o[1] = static_cast<uint8_t>(v >> 8);
  }
  return out;
}

void append_bytes_json(std::string& out, const void* data, size_t size) {
  out.push_back('"');
  out.append(BASE64_PREFIX);
  base64_append(out, data, size);
  out.push_back('"');
}

// Any element that is negative, a real or not a number makes the whole answer nullopt; an empty
// array gives an empty vector.
std::optional<std::vector<uint8_t>> bytes_from_numbers(const Json& array) {
  std::vector<uint8_t> out;
  out.reserve(array.size());
  for (const auto& e : array) {
    if (e.is_number_unsigned())
      out.push_back(static_cast<uint8_t>(e.get<uint64_t>()));
    else if (e.is_number_integer() && e.get<int64_t>() >= 0)
      out.push_back(static_cast<uint8_t>(e.get<int64_t>()));
    else
      return std::nullopt;
  }
  return out;
}

namespace {
// A subtype of its own: JSON text never makes a byte string, and the wide
// integers of the request reader have another.
constexpr std::uint8_t kRawBytesSubtype = 0x42;

Error bad_parts(std::string_view why) {
  return Error{"the request's byte parts " + std::string(why), ErrorKind::Argument};
}
}  // namespace

Json raw_bytes_json(std::vector<uint8_t> bytes) { return Json::binary(std::move(bytes), kRawBytesSubtype); }

bool is_raw_bytes(const Json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kRawBytesSubtype;
}

namespace {
// The parts' sizes, checked against the arguments and the `size` bytes sent.
Result<std::vector<size_t>> part_sizes(const Json& args, const Json& parts, size_t sent) {
  // The keys must be distinct arguments that are present and null, and the sizes must add up to
  // exactly `sent`. With sent 10 and sizes 4 then 7, the second part fails because 7 > 10 - 4.
  if (!parts.is_array()) return bad_parts("are not an array");
  if (!args.is_object()) return bad_parts("need an arguments object");
  std::vector<size_t> sizes;
  // The views point into the parts' own key strings, which outlive this call.
  std::set<std::string_view> keys;
  uint64_t total = 0;
  for (const auto& part : parts) {
    if (!part.is_object() || !part.contains("key") || !part["key"].is_string() || !part.contains("size") ||
        !part["size"].is_number_unsigned())
      return bad_parts("are not each {\"key\": text, \"size\": n}");
    const std::string& key = part["key"].get_ref<const std::string&>();
    auto slot = args.find(key);
    if (slot == args.end() || !slot->is_null()) return bad_parts("name an argument that is not left null");
    // The second would replace the first; the sender meant both.
    if (!keys.insert(key).second) return bad_parts("name the argument `" + key + "` twice");
    const uint64_t size = part["size"].get<uint64_t>();
    // Since total never exceeds sent, comparing against sent - total cannot overflow the way total
    // + size could.
    if (size > sent - total) return bad_parts("are longer than the bytes sent");
    total += size;
    sizes.push_back(static_cast<size_t>(size));
  }
  if (total != sent) return bad_parts("are shorter than the bytes sent");
  return sizes;
}

const std::string& part_key(const Json& part) { return part["key"].get_ref<const std::string&>(); }
}  // namespace

// Copies each slice, in order, from the start of the body.
Result<void> attach_byte_parts(Json& args, const Json& parts, std::string_view body) {
  auto sizes = part_sizes(args, parts, body.size());
  if (!sizes) return sizes.error();
  size_t at = 0;
  for (size_t i = 0; i < sizes->size(); ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(body.data()) + at;
    args[part_key(parts[i])] = raw_bytes_json(std::vector<uint8_t>(p, p + (*sizes)[i]));
    at += (*sizes)[i];
  }
  return {};
}

Result<void> attach_byte_parts(Json& args, const Json& parts, std::vector<uint8_t>&& body, size_t from) {
  // A start beyond the body is treated as the body's end, so only an empty parts list can then
  // pass.
  from = std::min(from, body.size());
  auto sizes = part_sizes(args, parts, body.size() - from);
  if (!sizes) return sizes.error();
  if (sizes->empty()) return {};
  size_t at = from;
  for (size_t i = 0; i + 1 < sizes->size(); ++i) {
    args[part_key(parts[i])] = raw_bytes_json(std::vector<uint8_t>(body.begin() + at, body.begin() + at + (*sizes)[i]));
    at += (*sizes)[i];
  }
  // The bytes before the last part are erased and the vector itself becomes the last part, so its
  // bytes are moved rather than copied.
  body.erase(body.begin(), body.begin() + at);
  args[part_key(parts.back())] = raw_bytes_json(std::move(body));
  return {};
}

// Gives 0 for a malformed list or a sum that overflows, the same answer as for no parts.
uint64_t announced_part_bytes(const Json& parts) {
  uint64_t total = 0;
  if (!parts.is_array()) return 0;
  for (const auto& part : parts) {
    if (!part.is_object() || !part.contains("size") || !part["size"].is_number_unsigned()) return 0;
    if (__builtin_add_overflow(total, part["size"].get<uint64_t>(), &total)) return 0;
  }
  return total;
}

}  // namespace lw
