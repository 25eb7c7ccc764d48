/*
 * Builds the texts of argument refusals. describe_json names a value's kind and, for short
 * scalars, its text, for use in "expected …, found …" messages. invalid_args_text wraps a reason
 * with the key and the command. ArgReader::find looks up one key of the arguments.
 */
#include "lw/args.hpp"

#include "lw/bytes.hpp"
#include "lw/json_text.hpp"

namespace lw {

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "number `" + v.dump() + "`";
    case Json::value_t::string: {
      std::string s = v.get<std::string>();
      // Strings longer than 40 bytes are cut at byte 40 and marked with "...". json_text then
      // turns a cut that splits a character into U+FFFD.
      if (s.size() > 40) s = s.substr(0, 40) + "...";
      return "string " + json_text(Json(s));
    }
    // Binary values come only from the request reader (wide integers) or from byte parts, and each
    // is told apart by its subtype.
    case Json::value_t::binary:
      if (is_wide_integer(v)) return "integer `" + wide_integer_text(v) + "`";
      if (is_raw_bytes(v)) return "bytes";
      return "a value";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
  }
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

const Json* ArgReader::find(std::string_view key) const {
  // Arguments that are not an object read as having no key at all.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end()) return nullptr;
  return &*it;
}

}  // namespace lw
