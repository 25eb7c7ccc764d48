// Reads the command-line definition. Keys are exact: every field has its
// camelCase key and, for most, a kebab-case alias; anything else, and a field
// given under both spellings, fails the reading, so a typo in the compiled
// definition stops the start-up instead of silently changing the parser.
#include <glib.h>

#include <functional>

#include "lw/args.hpp"
#include "lw/cli/definition.hpp"

namespace lw::cli {

namespace {

// "invalid command-line definition at `args[1]`: <what went wrong>"
Error definition_error(const std::string& where, const std::string& msg) {
  // With an empty `where` (the root command) the " at `...`" part is dropped, so
  // definition_error("", "x") yields "invalid command-line definition: x".
  return Error{"invalid command-line definition" + (where.empty() ? std::string() : " at `" + where + "`") + ": " +
               msg};
}

// Joins path steps: at("", "args[0]") gives "args[0]", and at("subcommands.run", "args[1]") gives
// "subcommands.run.args[1]".
std::string at(const std::string& where, const std::string& what) { return where.empty() ? what : where + "." + what; }

// One accepted key of a command or argument. Its position in the field vector is also its slot in
// the array form that read_fields accepts.
template <class S>
struct Field {
  const char* key;
  const char* alias;  // nullptr when the field has none
  // When true, an explicit null is handled like an omitted key and `set` is not called. The field
  // still counts as seen, so a second spelling of it still fails as a duplicate.
  bool null_is_absent = true;
  // Checked only after every key has been read. Among the shown fields only "name" sets it.
  bool required = false;
  // Sets the field from a present value; the error text on failure.
  std::function<std::optional<Error>(S&, const Json&, const std::string& where)> set = nullptr;
};

// A field read by its type's ArgTraits; `check` may refuse the value.
template <class T, class S, class M>
Field<S> typed(const char* key, const char* alias, M S::*member,
               std::function<std::optional<std::string>(const T&)> check = nullptr) {
  Field<S> f{key, alias};
  // The value is read with ArgTraits<T>, then offered to `check`. A refusal replaces `reason` and
  // drops the value, so both kinds of failure produce the same "field `key`: reason" error.
  f.set = [key, member, check](S& s, const Json& v, const std::string& where) -> std::optional<Error> {
    std::string reason;
    auto r = ArgTraits<T>::read(v, reason);
    if (r && check) {
      if (auto why = check(*r)) reason = *why, r.reset();
    }
    if (!r) return definition_error(where, "field `" + std::string(key) + "`: " + reason);
    // The member is assigned only after the read and the check have both succeeded.
    s.*member = std::move(*r);
    return std::nullopt;
  };
  return f;
}

// Booleans with a default of false: absent reads false, null is a type error.
template <class S>
Field<S> flag(const char* key, const char* alias, bool S::*member) {
  auto f = typed<bool>(key, alias, member);
  f.null_is_absent = false;
  return f;
}

// Reads a plain T into an optional member. Because null is absent by default, a null leaves the
// optional empty.
template <class T, class S>
Field<S> opt(const char* key, const char* alias, std::optional<T> S::*member) {
  return typed<T>(key, alias, member);
}

// Reads a string array of exactly two items into a pair: ["mode", "fast"] becomes ("mode",
// "fast"), while ["a"] fails with "found 1 items".
Field<Arg> two_texts(const char* key, const char* alias,
                     std::optional<std::pair<std::string, std::string>> Arg::*member) {
  Field<Arg> f{key, alias};
  f.set = [key, member](Arg& a, const Json& v, const std::string& where) -> std::optional<Error> {
    std::string reason;
    auto r = ArgTraits<std::vector<std::string>>::read(v, reason);
    // The size is only checked after a successful read. When the read fails, `reason` already
    // holds ArgTraits' text.
    if (r && r->size() != 2) reason = "expected an array of two strings, found " + std::to_string(r->size()) + " items";
    if (!r || r->size() != 2) return definition_error(where, "field `" + std::string(key) + "`: " + reason);
    a.*member = std::make_pair((*r)[0], (*r)[1]);
    return std::nullopt;
  };
  return f;
}

// Declared ahead because the field tables' lambdas call these readers, and read_config recurses
// through "subcommands".
Result<Config> read_config(const Json& v, const std::string& where);
Result<Arg> read_arg(const Json& v, const std::string& where);

const std::vector<Field<Arg>>& arg_fields() {
  // Built once, on the first call. The push order fixes the array form, so ["v", "verbose"] sets
  // short "v" and name "verbose".
  static const std::vector<Field<Arg>> fields = [] {
    std::vector<Field<Arg>> f;
    f.push_back(
        typed<std::string>("short", nullptr, &Arg::short_name, [](const std::string& s) -> std::optional<std::string> {
          // g_utf8_strlen counts characters, not bytes, so a two-byte "é" passes while "ab" fails.
          if (g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())) == 1) return std::nullopt;
          return "expected a single character, found " + describe_json(Json(s));
        }));
    auto name = typed<std::string>("name", nullptr, &Arg::name);
    // A null name is passed to the reader instead of being skipped. Being required, the name must
    // appear under its key or, in array form, as the second item.
    name.null_is_absent = false;
    name.required = true;
    f.push_back(name);
    f.push_back(opt<std::string>("description", nullptr, &Arg::description));
    f.push_back(opt<std::string>("longDescription", "long-description", &Arg::long_description));
    f.push_back(flag("takesValue", "takes-value", &Arg::takes_value));
    f.push_back(flag("multiple", nullptr, &Arg::multiple));
    f.push_back(opt<uint64_t>("numberOfValues", "number-of-values", &Arg::number_of_values));
    f.push_back(opt<std::vector<std::string>>("possibleValues", "possible-values", &Arg::possible_values));
    f.push_back(opt<uint64_t>("minValues", "min-values", &Arg::min_values));
    f.push_back(opt<uint64_t>("maxValues", "max-values", &Arg::max_values));
    f.push_back(flag("required", nullptr, &Arg::required));
    f.push_back(opt<std::string>("requiredUnlessPresent", "required-unless-present", &Arg::required_unless_present));
    f.push_back(opt<std::vector<std::string>>("requiredUnlessPresentAll", "required-unless-present-all",
                                              &Arg::required_unless_present_all));
    f.push_back(opt<std::vector<std::string>>("requiredUnlessPresentAny", "required-unless-present-any",
                                              &Arg::required_unless_present_any));
    f.push_back(opt<std::string>("conflictsWith", "conflicts-with", &Arg::conflicts_with));
    f.push_back(opt<std::vector<std::string>>("conflictsWithAll", "conflicts-with-all", &Arg::conflicts_with_all));
    f.push_back(opt<std::string>("requires", nullptr, &Arg::requires_arg));
    f.push_back(opt<std::vector<std::string>>("requiresAll", "requires-all", &Arg::requires_all));
    f.push_back(two_texts("requiresIf", "requires-if", &Arg::requires_if));
    f.push_back(two_texts("requiredIfEq", "required-if-eq", &Arg::required_if_eq));
    // The alias really is spelled with an "s".
    f.push_back(opt<bool>("requireEquals", "requires-equals", &Arg::require_equals));
    // Positions count from 1; a 0 would name no place at all.
    f.push_back(typed<uint64_t>("index", nullptr, &Arg::index, [](const uint64_t& i) -> std::optional<std::string> {
      if (i > 0) return std::nullopt;
      return "expected a position of 1 or more, found 0";
    }));
    return f;
  }();
  return fields;
}

const std::vector<Field<Config>>& config_fields() {
  // Array-form order for a command: description, longDescription, beforeHelp, afterHelp, args,
  // subcommands.
  static const std::vector<Field<Config>> fields = [] {
    std::vector<Field<Config>> f;
    f.push_back(opt<std::string>("description", nullptr, &Config::description));
    f.push_back(opt<std::string>("longDescription", "long-description", &Config::long_description));
    f.push_back(opt<std::string>("beforeHelp", "before-help", &Config::before_help));
    f.push_back(opt<std::string>("afterHelp", "after-help", &Config::after_help));
    Field<Config> args{"args", nullptr};
    args.set = [](Config& c, const Json& v, const std::string& where) -> std::optional<Error> {
      if (!v.is_array()) return definition_error(where, "field `args`: expected an array, found " + describe_json(v));
      // Each element is read with its own path, e.g. "args[2]". The first failing element's error
      // is returned unchanged, so the message names the deepest bad spot.
      for (size_t i = 0; i < v.size(); ++i) {
        auto a = read_arg(v[i], at(where, "args[" + std::to_string(i) + "]"));
        if (!a) return std::move(a).error();
        c.args.push_back(std::move(*a));
      }
      return std::nullopt;
    };
    f.push_back(args);
    Field<Config> subs{"subcommands", nullptr};
    subs.set = [](Config& c, const Json& v, const std::string& where) -> std::optional<Error> {
      if (!v.is_object()) {
        return definition_error(where, "field `subcommands`: expected an object, found " + describe_json(v));
      }
      // Each key becomes a subcommand name. The subcommands keep the order in which the Json
      // object iterates its keys, and nested paths read like "subcommands.run.args[0]".
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto sub = read_config(it.value(), at(where, "subcommands." + it.key()));
        if (!sub) return std::move(sub).error();
        c.subcommands.push_back(Subcommand{it.key(), std::move(*sub)});
      }
      return std::nullopt;
    };
    f.push_back(subs);
    return f;
  }();
  return fields;
}

// Reads one command or argument in its object form (exact keys) or its
// array form (field values in field order).
template <class S>
Result<S> read_fields(const Json& v, const std::vector<Field<S>>& fields, const std::string& where, const char* what) {
  // Fields that are never given keep the value-initialised defaults of S.
  S out{};
  // Indexed by field, not by key, so a key and its alias share one slot; giving both trips the
  // duplicate check.
  std::vector<bool> seen(fields.size(), false);
  auto apply = [&](size_t i, const Json& value) -> std::optional<Error> {
    const Field<S>& f = fields[i];
    if (seen[i]) return definition_error(where, std::string("duplicate field `") + f.key + "`");
    seen[i] = true;
    if (value.is_null() && f.null_is_absent) return std::nullopt;
    return f.set(out, value, where);
  };

  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      size_t i = 0;
      while (i < fields.size() && it.key() != fields[i].key && (!fields[i].alias || it.key() != fields[i].alias)) ++i;
      if (i == fields.size()) {
        // Lists every accepted spelling, key then alias, for the error text.
        std::string accepted;
        for (const auto& f : fields) {
          accepted += (accepted.empty() ? "`" : ", `") + std::string(f.key) + "`";
          if (f.alias) accepted += ", `" + std::string(f.alias) + "`";
        }
        return definition_error(where, "unknown field `" + it.key() + "`, expected one of " + accepted);
      }
      if (auto e = apply(i, it.value())) return *e;
    }
  } else if (v.is_array()) {
    // Shorter arrays are accepted; their trailing fields count as absent.
    if (v.size() > fields.size()) {
      return definition_error(where, "expected at most " + std::to_string(fields.size()) + " values for " + what +
                                         ", found " + std::to_string(v.size()));
    }
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto e = apply(i, v[i])) return *e;
    }
  } else {
    return definition_error(where,
                            std::string("expected ") + what + " (an object or an array), found " + describe_json(v));
  }

  // Runs after either form, so a missing "name" fails even when every given key was valid.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i])
      return definition_error(where, "missing field `" + std::string(fields[i].key) + "`");
  }
  return out;
}

Result<Arg> read_arg(const Json& v, const std::string& where) {
  return read_fields(v, arg_fields(), where, "an argument");
}

Result<Config> read_config(const Json& v, const std::string& where) {
  return read_fields(v, config_fields(), where, "a command");
}

}  // namespace

// The root command has an empty path, so errors there carry no " at `...`" part.
Result<Config> read_definition(const Json& definition) { return read_config(definition, ""); }

}  // namespace lw::cli
