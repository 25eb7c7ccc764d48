#include "lw/request_json.hpp"

#include <cstdlib>
#include <vector>

namespace lw {

namespace {

// A byte string of its own subtype: a form JSON text never produces.
constexpr std::uint8_t kWideIntegerSubtype = 0x57;

const std::string kTooDeep = "the request nests arrays and objects deeper than " + std::to_string(kMaxJsonDepth) + " levels";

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
      return add(Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kWideIntegerSubtype)) != nullptr;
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

}  // namespace

ParsedJson parse_request_json(std::string_view text) {
  Builder b;
  const bool ok = Json::sax_parse(text.begin(), text.end(), &b);
  if (!ok && !b.error) b.error = "the request is not JSON";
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
