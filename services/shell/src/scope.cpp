/*
 * Reads the shell service's configuration into a ScopeConfig, compiling each pattern as it reads
 * it, and uses that configuration to vet requests. The Scope constructor expands base-directory
 * variables in every command path once. prepare and prepare_sidecar both go through check, which
 * looks up the named command, matches the request's arguments against the allowed ones and yields
 * the program and arguments to spawn. open checks a link against the open pattern and starts a
 * program for it. It returns an opener only for the default handler; the caller then passes that
 * opener to opened.
 */
#include "scope.hpp"

#include <algorithm>
#include <filesystem>

#include "lw/page_path.hpp"
#include "lw/paths.hpp"

namespace lw::shell {

namespace {

constexpr const char* kDefaultOpen = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// These helpers build the configuration errors, each naming the offending key and what was
// expected, e.g. unknown field `foo`, expected `validator`.
Error unknown_field(const std::string& key, const char* expected) {
  return Error{"unknown field `" + key + "`, expected " + expected};
}
Error missing_field(const char* key) { return Error{std::string("missing field `") + key + "`"}; }
Error no_variant(const char* name) {
  return Error{std::string("data did not match any variant of untagged enum ") + name};
}
Error wrong_type(const char* key, const char* expected, const Json& v) {
  return Error{std::string("invalid type for `") + key + "`: expected " + expected + ", found " + v.type_name()};
}

// false leaves no pattern, so open refuses every link. true uses kDefaultOpen, and a string is its
// own pattern. A pattern that does not compile fails the whole configuration.
Result<std::optional<Pattern>> read_open(const Json& v) {
  if (v.is_boolean()) {
    if (!v.get<bool>()) return std::optional<Pattern>{};
    auto p = Pattern::compile(kDefaultOpen);
    if (!p) return std::move(p).error();
    return std::optional<Pattern>{std::move(*p)};
  }
  if (v.is_string()) {
    auto p = Pattern::compile(v.get<std::string>());
    if (!p) return std::move(p).error();
    return std::optional<Pattern>{std::move(*p)};
  }
  return no_variant("ShellAllowlistOpen");
}

// A string is a fixed argument, passed as it stands. An object must hold only the key validator,
// with a string pattern; any other key is refused before the pattern is compiled.
Result<AllowedArg> read_allowed_arg(const Json& v) {
  if (v.is_string()) {
    if (auto nul = refuse_nul(v.get<std::string>(), "a fixed argument"); !nul) return std::move(nul).error();
    return AllowedArg{v.get<std::string>(), std::nullopt};
  }
  if (!v.is_object()) return no_variant("ShellAllowedArg");
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() != "validator") return unknown_field(it.key(), "`validator`");
  }
  auto validator = v.find("validator");
  if (validator == v.end()) return missing_field("validator");
  if (!validator->is_string()) return wrong_type("validator", "a string", *validator);
  auto p = Pattern::compile(validator->get<std::string>());
  if (!p) return std::move(p).error();
  return AllowedArg{std::nullopt, std::move(*p)};
}

// true gives nothing, so any arguments go through. false gives an empty list, so check passes no
// arguments. An array is read item by item, stopping at the first bad item.
Result<std::optional<std::vector<AllowedArg>>> read_allowed_args(const Json& v) {
  if (v.is_boolean()) {
    if (v.get<bool>()) return std::optional<std::vector<AllowedArg>>{};
    return std::optional<std::vector<AllowedArg>>{std::vector<AllowedArg>{}};
  }
  if (!v.is_array()) return no_variant("ShellAllowedArgs");
  std::vector<AllowedArg> out;
  for (const auto& item : v) {
    auto a = read_allowed_arg(item);
    if (!a) return std::move(a).error();
    out.push_back(std::move(*a));
  }
  return std::optional<std::vector<AllowedArg>>{std::move(out)};
}

// An object, or an array of name, cmd, args and sidecar in that order.
Result<std::pair<std::string, AllowedCommand>> read_allowed_command(const Json& v) {
  // Keys that are absent stay null here. In the array form, slots past its length also stay null,
  // so ["n", "prog"] has no args and no sidecar.
  const Json *name = nullptr, *cmd = nullptr, *args = nullptr, *sidecar = nullptr;
  if (v.is_object()) {
    auto at = [&](const char* key) -> const Json* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    name = at("name");
    cmd = at("cmd");
    args = at("args");
    sidecar = at("sidecar");
  } else if (v.is_array() && v.size() <= 4) {
    const Json** slots[] = {&name, &cmd, &args, &sidecar};
    for (size_t i = 0; i < v.size(); ++i) *slots[i] = &v[i];
  } else {
    return Error{std::string("invalid type: expected a shell scope command, found ") + v.type_name()};
  }
  if (name == nullptr) return missing_field("name");
  if (!name->is_string()) return wrong_type("name", "a string", *name);
  AllowedCommand c;
  if (sidecar != nullptr) {
    if (!sidecar->is_boolean()) return wrong_type("sidecar", "a boolean", *sidecar);
    c.sidecar = sidecar->get<bool>();
  }
  // cmd may be absent or null only for a side-car, whose program path comes from its binaries
  // entry instead; command then stays empty.
  if (cmd != nullptr && !cmd->is_null()) {
    if (!cmd->is_string()) return wrong_type("cmd", "a string", *cmd);
    c.command = cmd->get<std::string>();
    if (auto nul = refuse_nul(c.command, "`cmd`"); !nul) return std::move(nul).error();
  } else if (!c.sidecar) {
    return Error{"The shell scope `command` value is required."};
  }
  if (args != nullptr) {
    auto a = read_allowed_args(*args);
    if (!a) return std::move(a).error();
    c.args = std::move(*a);
  } else {
    // Absent args means an empty allowed list, not any arguments: check then passes none.
    c.args = std::vector<AllowedArg>{};
  }
  return std::make_pair(name->get<std::string>(), std::move(c));
}

// "$APPDATA/tool" -> the folder joined with the rest; ".." components go.
std::string expand_command(const std::string& path, const Scope::Resolver& resolve) {
  std::string out = path;
  // An unknown variable, or a resolver failure, returns the path untouched, skipping the ..
  // removal below.
  if (!path.empty() && path[0] == '$') {
    size_t end = path.find('/');
    std::string var = path.substr(0, end);
    bool known = false;
    // Tries each base-directory number from 1 to 23 and stops at the first whose variable equals
    // the text before the first /.
    for (uint32_t n = 1; n <= 23 && !known; ++n) {
      auto dir = base_directory_from_number(n);
      if (!dir || base_directory_variable(*dir) != var) continue;
      known = true;
      auto folder = resolve(*dir);
      if (!folder) return path;  // stays as configured
      out = *folder + (end == std::string::npos ? "" : path.substr(end));
    }
    if (!known) return path;
  }
  // Splits on / and drops each .. part without removing the part before it, so "a/../b" becomes
  // "a/b". Empty parts are kept, so a leading or doubled slash survives.
  std::string cleaned;
  size_t at = 0;
  // The <= lets the part after a final slash, or an empty path, be visited once.
  while (at <= out.size()) {
    size_t next = out.find('/', at);
    if (next == std::string::npos) next = out.size();
    std::string part = out.substr(at, next - at);
    if (part != "..") {
      if (at > 0) cleaned += '/';
      cleaned += part;
    }
    at = next + 1;
  }
  return cleaned;
}

Error scope_error(std::string text) { return Error{std::move(text)}; }

}  // namespace

// None counts as empty, as do an empty string and an empty list.
bool ExecuteArgs::empty() const {
  if (auto* s = std::get_if<std::string>(&value)) return s->empty();
  if (auto* l = std::get_if<std::vector<std::string>>(&value)) return l->empty();
  return true;
}

std::vector<std::string> ExecuteArgs::texts() const {
  if (auto* s = std::get_if<std::string>(&value)) return {*s};
  if (auto* l = std::get_if<std::vector<std::string>>(&value)) return *l;
  return {};
}

// null gives the defaults: no open pattern, so every link is refused, and no commands.
Result<ScopeConfig> read_scope_config(const Json& config) {
  ScopeConfig out;
  const Json *open = nullptr, *scope = nullptr;
  if (config.is_null()) {
  } else if (config.is_object()) {
    for (auto it = config.begin(); it != config.end(); ++it) {
      if (it.key() == "open") {
        open = &it.value();
      } else if (it.key() == "scope") {
        scope = &it.value();
      } else {
        return unknown_field(it.key(), "`scope` or `open`");
      }
    }
  } else if (config.is_array() && config.size() <= 2) {
    // The array form is [scope, open], in that order; a missing element keeps that part's default.
    if (config.size() > 0) scope = &config[0];
    if (config.size() > 1) open = &config[1];
  } else {
    return Error{std::string("invalid type: expected the shell configuration, found ") + config.type_name()};
  }
  if (open != nullptr) {
    auto o = read_open(*open);
    if (!o) return std::move(o).error();
    out.open = std::move(*o);
  }
  if (scope != nullptr) {
    if (!scope->is_array()) return wrong_type("scope", "a list", *scope);
    for (const auto& item : *scope) {
      auto c = read_allowed_command(item);
      if (!c) return std::move(c).error();
      // A later command with the same name replaces the earlier one.
      out.scopes.insert_or_assign(std::move(c->first), std::move(c->second));
    }
  }
  return out;
}

// Compared lower-cased, so "Firefox" gives "firefox". Both Chrome spellings map to google-chrome,
// and any other name gives nothing.
std::optional<std::string> program_for_name(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* same :
       {"open", "start", "xdg-open", "gio", "gnome-open", "kde-open", "wslview", "firefox", "chromium", "safari"}) {
    if (lower == same) return lower;
  }
  if (lower == "chrome" || lower == "google chrome") return "google-chrome";
  return std::nullopt;
}

Scope::Scope(ScopeConfig config, Resolver resolve) : config_(std::move(config)), resolve_(std::move(resolve)) {
  // Expanded once here, so every check uses the expanded path without resolving again.
  for (auto& [name, c] : config_.scopes) c.command = expand_command(c.command, resolve_);
}

Result<Command> Scope::prepare(const std::string& name, const ExecuteArgs& args) const {
  return check(name, args, nullptr);
}

Result<Command> Scope::prepare_sidecar(const std::string& name, const std::string& binaries_entry,
                                       const ExecuteArgs& args) const {
  return check(name, args, &binaries_entry);
}

Result<Command> Scope::check(const std::string& name, const ExecuteArgs& request,
                             const std::string* sidecar_entry) const {
  auto found = config_.scopes.find(name);
  if (found == config_.scopes.end()) return scope_error("Scoped command " + name + " not found");
  const AllowedCommand& allowed = found->second;
  // A side-car entry is accepted only through prepare_sidecar and a plain command only through
  // prepare; whether the pointer is null tells which one was called.
  if (allowed.sidecar != (sidecar_entry != nullptr)) {
    return scope_error("The scoped command was called with the improper sidecar flag set");
  }

  Command cmd;
  // With no allowed list, the request passes as given: a string becomes one argument and None
  // gives none.
  if (!allowed.args) {
    if (auto* s = std::get_if<std::string>(&request.value)) cmd.args = {*s};
    if (auto* l = std::get_if<std::vector<std::string>>(&request.value)) cmd.args = *l;
  } else if (auto* list = std::get_if<std::vector<std::string>>(&request.value)) {
    const auto& permitted = *allowed.args;
    // Walks the allowed positions, not the request. A fixed argument is inserted whatever the
    // request holds at that position, and request items past the allowed list are dropped. For
    // example, allowed ["-n", validator ^\d+$] with request ["x", "5"] gives ["-n", "5"].
    for (size_t i = 0; i < permitted.size(); ++i) {
      if (permitted[i].fixed) {
        cmd.args.push_back(*permitted[i].fixed);
        continue;
      }
      const Pattern& v = *permitted[i].validator;
      if (i >= list->size()) {
        return scope_error("Scoped command argument at position " + std::to_string(i) +
                           " must match regex validation " + v.text() + " but it was not found");
      }
      // search matches anywhere, so a validator without ^ and $ accepts any argument that contains
      // a match.
      if (!v.search((*list)[i])) {
        return scope_error("Scoped command argument at position " + std::to_string(i) +
                           " was found, but failed regex validation " + v.text());
      }
      cmd.args.push_back((*list)[i]);
    }
  } else if (request.empty() &&
             std::all_of(allowed.args->begin(), allowed.args->end(), [](const AllowedArg& a) { return a.fixed; })) {
    // A request with no arguments (None or an empty string) is accepted only when every allowed
    // argument is fixed; those are passed in order.
    for (const auto& a : *allowed.args) cmd.args.push_back(*a.fixed);
  } else {
    // Reached, for example, by a string request against an allowed list, or by an empty request
    // while some position needs a validator.
    return scope_error("Scoped command " + name + " received arguments in an unexpected format");
  }

  if (sidecar_entry == nullptr) {
    cmd.program = allowed.command;
    return cmd;
  }
  const std::string kSidecar =
      "The scoped sidecar command was validated, but failed to create the path to the command: ";
  // Only the entry's last path component is kept, so an entry that names folders still resolves
  // inside the Resource folder.
  std::string file = std::filesystem::path(*sidecar_entry).filename();
  if (file.empty() || file == "." || file == "..") return scope_error(kSidecar + "the side-car entry names no file");
  auto folder = resolve_(BaseDirectory::Resource);
  // A Resource folder that cannot be resolved, or that resolves to empty text, refuses the
  // side-car.
  if (!folder || folder->empty()) return scope_error(kSidecar + "current executable path has no parent");
  // Windows gives the side-car the extension "exe"; Linux programs carry no
  // extension, so the name is used as it stands.
  cmd.program = (std::filesystem::path(*folder) / file).string();
  return cmd;
}

Result<std::optional<platform::Opener>> Scope::open(const std::string& link,
                                                    const std::optional<std::string>& program) const {
  // With no open pattern (open false, or no configuration), every link is refused.
  if (!config_.open) return scope_error("opening links is not allowed by the shell configuration");
  // A control character (a line end, a NUL) would reach the handler's own
  // parsing; no link of the schemes it opens holds one.
  const bool control =
      std::any_of(link.begin(), link.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // A refused link gets the same wording as an argument failing its validator at position 0.
  if (control || !config_.open->search(link)) {
    return scope_error("Scoped command argument at position 0 was found, but failed regex validation " +
                       config_.open->text());
  }
  // The link is one argument of a program started directly; no shell ever
  // sees it. Windows' start reports only a failure to start; the Linux
  // launchers report by their exit status whether a handler took the link,
  // so the default handler's opening waits for that. A named program is the
  // browser itself, which is not waited for.
  if (program) {
    if (auto started = platform::spawn_detached(*program, {link}); !started)
      return scope_error("Scoped shell IO error: " + started.error().message);
    return std::optional<platform::Opener>{};
  }
  auto started = platform::start_default_handler(link);
  if (!started) return scope_error("Scoped shell IO error: " + started.error().message);
  return std::optional<platform::Opener>{std::move(*started)};
}

// Static because it uses no scope state, only the opener that open returned.
Result<void> Scope::opened(const platform::Opener& opener) {
  if (auto ended = platform::wait_for_opener(opener); !ended)
    return scope_error("Scoped shell IO error: " + ended.error().message);
  return {};
}

}  // namespace lw::shell
