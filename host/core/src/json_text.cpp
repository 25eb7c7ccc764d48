#include "lw/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "lw/utf8.hpp"

namespace lw {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// Whether any of the eight bytes is a control character, '"' or '\\', or
// with Ascii one beyond ASCII.
template <bool Ascii>
bool needs_escape(uint64_t w) {
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t hit = ((w - kOnes * 0x20) & ~w & kHigh) | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
  if constexpr (Ascii) hit |= w & kHigh;
  return hit != 0;
}

void append_u_escape(std::string& out, uint32_t unit) {
  static const char hex[] = "0123456789abcdef";
  const char esc[6] = {'\\', 'u', hex[unit >> 12], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15]};
  out.append(esc, 6);
}

// A code point as one \u escape, or beyond U+FFFF as a pair.
void append_u_escapes(std::string& out, char32_t cp) {
  if (cp < 0x10000) {
    append_u_escape(out, cp);
    return;
  }
  cp -= 0x10000;
  append_u_escape(out, 0xD800 + (cp >> 10));
  append_u_escape(out, 0xDC00 + (cp & 0x3FF));
}

// An ASCII character that a JSON string cannot hold as it stands.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    case '\n': out.append("\\n"); break;
    case '\r': out.append("\\r"); break;
    case '\t': out.append("\\t"); break;
    case '\b': out.append("\\b"); break;
    case '\f': out.append("\\f"); break;
    default: append_u_escape(out, c);
  }
}

template <bool Ascii>
bool write_string(std::string& out, std::string_view s) {
  const size_t start = out.size();
  out.reserve(start + s.size() + 2);
  out.push_back('"');
  size_t run = 0;  // start of the stretch that needs no escape
  size_t i = 0;
  while (i < s.size()) {
    // Eight bytes at a time past stretches that need none.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (needs_escape<Ascii>(w)) break;
      i += 8;
    }
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && (!Ascii || c < 0x80)) {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (!Ascii || c < 0x80) {
      append_escape(out, c);
      ++i;
    } else {
      char32_t cp;
      const size_t len = utf8_char(s, i, &cp);
      if (len == 0) {
        out.resize(start);
        return false;
      }
      append_u_escapes(out, cp);
      i += len;
    }
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
  return true;
}

// Where the first byte of 0x80 or above is, or the size.
size_t first_non_ascii(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & kHigh) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) { write_string<false>(out, s); }

bool append_ascii_json_string(std::string& out, std::string_view s) { return write_string<true>(out, s); }

namespace {
template <class T>
void append_number(std::string& out, T v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, res.ptr);
}
}  // namespace

void append_json_int(std::string& out, int64_t v) { append_number(out, v); }
void append_json_uint(std::string& out, uint64_t v) { append_number(out, v); }

std::string json_bytes(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 4 + 2);
  out.push_back('[');
  char digits[4];
  for (size_t i = 0; i < data.size(); ++i) {
    if (i != 0) out.push_back(',');
    unsigned v = static_cast<unsigned char>(data[i]);
    int n = 0;
    if (v >= 100) digits[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) digits[n++] = static_cast<char>('0' + v / 10 % 10);
    digits[n++] = static_cast<char>('0' + v % 10);
    out.append(digits, static_cast<size_t>(n));
  }
  out.push_back(']');
  return out;
}

void append_json_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  append_number(out, v);
}

std::string ascii_json(std::string text) {
  size_t i = first_non_ascii(text);
  if (i == text.size()) return text;
  std::string out;
  // Most of a large answer is ASCII; each character beyond takes 6 or 12.
  out.reserve(text.size() + text.size() / 4 + 16);
  const size_t n = text.size();
  size_t run = 0;
  while (i < n) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      i += first_non_ascii(std::string_view(text).substr(i));
      continue;
    }
    out.append(text, run, i - run);
    char32_t cp;
    const size_t len = utf8_char(text, i, &cp);
    append_u_escapes(out, len == 0 ? U'\uFFFD' : cp);
    i += len == 0 ? 1 : len;
    run = i;
  }
  out.append(text, run, n - run);
  return out;
}

namespace {
// A value but an array or object as dump writes it; strings of valid UTF-8,
// most of a large value, through append_json_string, which writes the same
// text eight bytes at a time where dump goes a byte at a time.
void append_scalar(std::string& out, const Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (valid_utf8(s)) return append_json_string(out, s);
  }
  out.append(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void append_key(std::string& out, const std::string& key) {
  if (valid_utf8(key))
    append_json_string(out, key);
  else
    out.append(Json(key).dump(-1, ' ', false, Json::error_handler_t::replace));
}

// As dump writes it, with a stack of its own rather than a native frame per
// level: no depth of nesting (a folder listing's) runs out of stack.
void append_json(std::string& out, const Json& root) {
  struct Open {
    const Json* value;
    Json::const_iterator next;
  };
  std::vector<Open> open;
  auto start = [&](const Json& v) {
    if (!v.is_array() && !v.is_object()) return append_scalar(out, v);
    out.push_back(v.is_array() ? '[' : '{');
    open.push_back({&v, v.cbegin()});
  };
  start(root);
  while (!open.empty()) {
    Open& top = open.back();
    const bool array = top.value->is_array();
    if (top.next == top.value->cend()) {
      out.push_back(array ? ']' : '}');
      open.pop_back();
      continue;
    }
    if (top.next != top.value->cbegin()) out.push_back(',');
    auto at = top.next++;
    if (!array) {
      append_key(out, at.key());
      out.push_back(':');
    }
    // May grow the stack: `top` is not used past here.
    start(at.value());
  }
}
}  // namespace

std::string json_text(const Json& v) {
  std::string out;
  append_json(out, v);
  return out;
}

}  // namespace lw
