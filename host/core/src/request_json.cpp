#include "lw/request_json.hpp"

#include <simdjson.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace lw {

namespace {

// A byte string of its own subtype: a form JSON text never produces.
constexpr std::uint8_t kWideIntegerSubtype = 0x57;

const std::string kTooDeep =
    "the request nests arrays and objects deeper than " + std::to_string(kMaxJsonDepth) + " levels";

// Builds the tree without recursion, from the parser's events.
class Builder {
 public:
  Json root;
  std::optional<std::string> error;

  bool null() { return add(Json(nullptr)) != nullptr; }
  bool boolean(bool b) { return add(Json(b)) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return add(Json(v)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return add(Json(v)) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t& text) {
    // The lexer reads an integer literal out of range as a float.
    if (text.find_first_of(".eE") == std::string::npos)
      return add(Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kWideIntegerSubtype)) !=
             nullptr;
    return add(Json(v)) != nullptr;
  }
  bool string(Json::string_t& s) { return add(Json(std::move(s))) != nullptr; }
  bool binary(Json::binary_t& b) { return add(Json::binary(std::move(b))) != nullptr; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  // Places v in the open container (or as the root); the pointer stays good
  // until the next value is placed in the same container, which happens
  // only after v's own contents are complete.
  Json* add(Json v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // The reader would keep one of the two silently; the sender meant both.
    if (parent.contains(key_)) {
      error = "duplicate field `" + key_ + "`";
      return nullptr;
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool open(Json v) {
    if (open_.size() >= kMaxJsonDepth) {
      error = kTooDeep;
      return false;
    }
    Json* slot = add(std::move(v));
    if (slot == nullptr) return false;
    open_.push_back(slot);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Json*> open_;
  std::string key_;
};

// Below this size the event reader is quick enough, and no second reader is set up.
constexpr size_t kFastFrom = 4096;

// The tree of a document that simdjson read whole, as the event reader would
// build it; false where the two could differ (nesting past the limit, a key
// given twice, a zero that may have been written "-0"), which then goes to the
// event reader for its verdict and texts.
class Copier {
 public:
  bool zero_integer = false;

  bool copy(simdjson::dom::element e, Json& out, size_t depth) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
      case T::ARRAY: {
        if (depth >= kMaxJsonDepth) return false;
        out = Json::array();
        const simdjson::dom::array items = e.get_array().value_unsafe();
        for (simdjson::dom::element item : items) {
          out.push_back(Json());
          if (!copy(item, out.back(), depth + 1)) return false;
        }
        return true;
      }
      case T::OBJECT: {
        if (depth >= kMaxJsonDepth) return false;
        out = Json::object();
        const simdjson::dom::object fields = e.get_object().value_unsafe();
        for (simdjson::dom::key_value_pair field : fields) {
          std::string key(field.key);
          if (out.contains(key)) return false;
          if (!copy(field.value, out[key], depth + 1)) return false;
        }
        return true;
      }
      case T::INT64: {
        const int64_t v = e.get_int64().value_unsafe();
        // The event reader keeps a literal without a sign unsigned; a zero is
        // taken to have none, which fast_read makes sure of.
        if (v > 0) {
          out = static_cast<uint64_t>(v);
        } else {
          zero_integer = zero_integer || v == 0;
          out = v == 0 ? Json(uint64_t{0}) : Json(v);
        }
        return true;
      }
      case T::UINT64: out = e.get_uint64().value_unsafe(); return true;
      case T::DOUBLE: out = e.get_double().value_unsafe(); return true;
      case T::STRING: out = std::string(e.get_string().value_unsafe()); return true;
      case T::BOOL: out = e.get_bool().value_unsafe(); return true;
      case T::NULL_VALUE: out = nullptr; return true;
    }
    return false;
  }
};

std::optional<Json> fast_read(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
  Copier c;
  Json out;
  if (!c.copy(root, out, 0)) return std::nullopt;
  // "-0" reads as the zero that "0" does; the event reader keeps it signed.
  if (c.zero_integer && text.find("-0") != std::string_view::npos) return std::nullopt;
  return out;
}

}  // namespace

ParsedJson parse_request_json(std::string_view text) {
  // Large requests are read by simdjson; whatever it refuses or cannot tell
  // apart goes to the event reader, whose texts and partial values stand.
  // The parser takes a NUL byte for the end of its input; a raw one is
  // nowhere valid JSON, so a value it ended is one with something after it.
  const void* nul = std::memchr(text.data(), '\0', text.size());
  if (text.size() >= kFastFrom && nul == nullptr) {
    if (auto v = fast_read(text)) return ParsedJson{std::move(*v), std::nullopt};
  }
  Builder b;
  const bool ok = Json::sax_parse(text.begin(), text.end(), &b);
  if (!ok && !b.error) b.error = "the request is not JSON";
  if (!b.error && nul != nullptr)
    b.error = "syntax error while parsing value - a NUL byte at offset " +
              std::to_string(static_cast<const char*>(nul) - text.data()) + "; expected end of input";
  return ParsedJson{std::move(b.root), std::move(b.error)};
}

bool is_wide_integer(const Json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kWideIntegerSubtype;
}

std::string wide_integer_text(const Json& v) {
  const auto& bytes = v.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

double wide_integer_value(const Json& v) { return std::strtod(wide_integer_text(v).c_str(), nullptr); }

Json plain_json(const Json& v) {
  if (is_wide_integer(v)) return Json(wide_integer_value(v));
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(plain_json(e));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = plain_json(it.value());
    return out;
  }
  return v;
}

}  // namespace lw
