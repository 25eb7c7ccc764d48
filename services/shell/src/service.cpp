/*
 * Serves the shell plugin's commands execute, stdin_write, kill and open over one State, which
 * every handler, the setup and the event hook share through a shared_ptr. The ArgTraits
 * specializations turn JSON arguments into buffers, argument lists, options and program names, and
 * refuse NUL characters and "=" in variable names before any process exists. execute gets a
 * Command from the scope, or for a sidecar from the configured external binaries, then applies
 * folder, environment and decoding, and starts a child whose entry lands in the shared ChildTable.
 * stdin_write, kill and the exit hook find that entry by pid under the table's mutex. setup must
 * run first: until it fills the scope, execute and open answer kNotSetUp.
 */
#include <filesystem>
#include <memory>
#include <thread>

#include "children.hpp"
#include "decode.hpp"
#include "lw/args.hpp"
#include "lw/channel.hpp"
#include "lw/commands.hpp"
#include "lw/page_path.hpp"
#include "lw/paths.hpp"
#include "lw/shell/service.hpp"
#include "page_script.hpp"
#include "plugin_factory.hpp"
#include "scope.hpp"

namespace lw {

namespace shell {

// A "stdin_write" buffer: a JSON string, or an array of byte values.
struct Buffer {
  std::string bytes;
};

struct CommandOptions {
  bool sidecar = false;
  std::optional<std::string> cwd;
  // Nothing: an empty environment; else variables added to the inherited one.
  std::optional<std::map<std::string, std::string>> env = std::map<std::string, std::string>{};
  // Left absent, the default decoding applies, which the tests show checks each line as UTF-8;
  // "raw" in exactly that case sends bytes; any other text must be a label that
  // CharsetDecoder::for_label knows.
  std::optional<std::string> encoding;
};

// The `with` of "open": the program to run.
struct ProgramName {
  std::string program;
};

}  // namespace shell

template <>
struct ArgTraits<shell::Buffer> {
  static constexpr bool optional = false;
  // A string is taken as is. An array passes only if every element is an integer from 0 to 255, so
  // [104, 105] becomes "hi", while [256], [-1] or ["a"] fail the whole buffer; any other JSON type
  // fails too.
  static std::optional<shell::Buffer> read(const Json& v, std::string& reason) {
    if (v.is_string()) return shell::Buffer{v.get<std::string>()};
    if (v.is_array()) {
      shell::Buffer b;
      bool bytes = true;
      for (const auto& x : v) {
        bytes = bytes && x.is_number_integer() && x.get<int64_t>() >= 0 && x.get<int64_t>() <= 255;
        if (bytes) b.bytes.push_back(static_cast<char>(x.get<int>()));
      }
      if (bytes) return b;
    }
    reason = "data did not match any variant of untagged enum Buffer";
    return std::nullopt;
  }
};

template <>
struct ArgTraits<shell::ExecuteArgs> {
  static constexpr bool optional = true;
  static std::optional<shell::ExecuteArgs> read(const Json& v, std::string& reason) {
    std::optional<shell::ExecuteArgs> out;
    if (v.is_null()) return shell::ExecuteArgs{};
    if (v.is_string()) out = shell::ExecuteArgs{v.get<std::string>()};
    // Only arrays whose every element is a string qualify. An empty array qualifies too and gives
    // an empty list, which differs from null. A number such as 5 leaves out unset and fails.
    if (v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& x) { return x.is_string(); })) {
      out = shell::ExecuteArgs{v.get<std::vector<std::string>>()};
    }
    if (!out) {
      reason = "data did not match any variant of untagged enum ExecuteArgs";
      return std::nullopt;
    }
    // A validator sees the whole text; the program would get it cut at a NUL.
    for (const auto& text : out->texts()) {
      if (auto nul = refuse_nul(text, "an argument"); !nul) {
        reason = nul.error().message;
        return std::nullopt;
      }
    }
    return out;
  }
};

template <>
struct ArgTraits<shell::CommandOptions> {
  static constexpr bool optional = false;
  static std::optional<shell::CommandOptions> read(const Json& v, std::string& reason) {
    if (!v.is_object()) {
      reason = "expected an object, found " + describe_json(v);
      return std::nullopt;
    }
    // Keys of its own are read by their types; other keys are ignored.
    shell::CommandOptions o;
    std::optional<bool> sidecar;
    // The && chain stops at the first member that fails and leaves that member's message in
    // reason. The tests show that a missing env keeps the default empty map, so the child
    // inherits, while an explicit null clears it.
    if (read_member(v, "sidecar", sidecar, reason) && read_member(v, "cwd", o.cwd, reason) &&
        read_member(v, "env", o.env, reason) && read_member(v, "encoding", o.encoding, reason)) {
      o.sidecar = sidecar.value_or(false);
      if (o.env && !environment_fits(*o.env, reason)) return std::nullopt;
      return o;
    }
    return std::nullopt;
  }

 private:
  // A name holding "=" would set another variable than the one it names.
  static bool environment_fits(const std::map<std::string, std::string>& env, std::string& reason) {
    for (const auto& [key, value] : env) {
      auto checked = refuse_nul(key, "a variable name");
      if (checked) checked = refuse_nul(value, "a variable's value");
      if (!checked) {
        reason = "`env`: member `" + key + "`: " + checked.error().message;
        return false;
      }
      if (key.find('=') != std::string::npos) {
        reason = "`env`: member `" + key + "`: a variable name cannot hold \"=\"";
        return false;
      }
    }
    return true;
  }
};

template <>
struct ArgTraits<shell::ProgramName> {
  static constexpr bool optional = false;
  static std::optional<shell::ProgramName> read(const Json& v, std::string& reason) {
    // A non-string fails here as a string read, for example 1 gives "expected a string, found
    // integer `1`". Only a name that program_for_name knows passes; anything else gives "unknown
    // program <name>".
    auto name = ArgTraits<std::string>::read(v, reason);
    if (!name) return std::nullopt;
    if (auto p = shell::program_for_name(*name)) return shell::ProgramName{*p};
    reason = "unknown program " + *name;
    return std::nullopt;
  }
};

namespace shell {

namespace {

struct State {
  std::vector<std::string> external_binaries;
  std::optional<Scope> scope;
  // start_child receives this same pointer, so the entries it adds are the ones stdin_write, kill
  // and kill_all look up.
  std::shared_ptr<ChildTable> children = std::make_shared<ChildTable>();
};

constexpr const char* kNotSetUp = "the shell service is not set up";

Reply execute(State& s, const Invocation& inv) {
  // Every argument is read before the first failure check, and the scope is consulted only after
  // all of them pass, so a malformed request returns without preparing or starting anything.
  ArgReader r(inv);
  auto program = r.get<std::string>("program");
  auto args = r.get<ExecuteArgs>("args");
  auto options = r.get<CommandOptions>("options");
  auto channel = r.get<PageChannel>("onEvent");
  r.require("program", refuse_nul(program, "the program"));
  if (options.cwd) options.cwd = r.require("options", page_path(*options.cwd));
  if (r.failed()) return r.reply();
  if (!s.scope) return Reply::error(kNotSetUp);

  Result<Command> command = Error{};
  if (options.sidecar) {
    // bare drops the last extension, so a program "tool.exe" also matches an entry "tool"; a name
    // with no extension gives the same text twice.
    std::string bare = std::filesystem::path(program).replace_extension().string();
    auto entry = std::find_if(s.external_binaries.begin(), s.external_binaries.end(),
                              [&](const std::string& e) { return e == program || e == bare; });
    if (entry == s.external_binaries.end()) {
      return Reply::error("sidecar not configured under the application configuration's external binaries: " + program);
    }
    command = s.scope->prepare_sidecar(program, *entry, args);
    if (!command) return Reply::error(command.error());
  } else {
    command = s.scope->prepare(program, args);
    if (!command) return Reply::error("program not allowed on the configured shell scope: " + program);
  }
  command->cwd = options.cwd;
  // A map, empty by default, adds to the inherited environment. nullopt sets clear_env, so the
  // child starts with no variables at all, which the tests see as HOME unset.
  if (options.env) {
    command->env = *options.env;
  } else {
    command->clear_env = true;
  }

  Decoding decoding;
  // The comparison is case-sensitive: "RAW" falls through to the label lookup and is refused as an
  // unknown encoding, still before the child starts.
  if (options.encoding && *options.encoding == "raw") {
    decoding.raw = true;
  } else if (options.encoding) {
    decoding.charset = CharsetDecoder::for_label(*options.encoding);
    if (!decoding.charset) return Reply::error("unknown encoding " + *options.encoding);
  }

  auto pid =
      start_child(*command, std::move(decoding), EventTarget{&inv.app(), inv.window_label(), channel.id}, s.children);
  if (!pid) return Reply::error(pid.error());
  return Reply::value(*pid);
}

Reply stdin_write(State& s, const Invocation& inv) {
  ArgReader r(inv);
  auto pid = r.get<uint32_t>("pid");
  auto buffer = r.get<Buffer>("buffer");
  if (r.failed()) return r.reply();
  // The lock is held for the whole write, as for every use of the table.
  std::lock_guard lock(s.children->mutex);
  auto it = s.children->children.find(pid);
  // A pid not in the table, whether never started, already ended or killed, answers null rather
  // than an error, as the test's late write shows.
  if (it == s.children->children.end()) return Reply::null();
  if (auto w = it->second.stdin_write.write_all(buffer.bytes); !w) return Reply::error(w.error());
  return Reply::null();
}

Reply kill(State& s, const Invocation& inv) {
  ArgReader r(inv);
  auto pid = r.get<uint32_t>("pid");
  if (r.failed()) return r.reply();
  std::lock_guard lock(s.children->mutex);
  auto it = s.children->children.find(pid);
  if (it == s.children->children.end()) return Reply::null();
  // The entry is moved out and erased before the kill, so a second kill on the same pid finds
  // nothing and answers null. The lock stays held through the kill.
  CommandChild child = std::move(it->second);
  s.children->children.erase(it);
  if (auto k = child.kill(); !k) return Reply::error(k.error());
  return Reply::null();
}

// Links reach their launchers in the order they were asked for; each answer
// waits for its launcher's end on a thread of its own.
void open(State& s, const Invocation& inv) {
  ArgReader r(inv);
  auto path = r.get<std::string>("path");
  auto with = r.get<std::optional<ProgramName>>("with");
  // open answers through inv.respond instead of returning a Reply, because a successful opening is
  // answered only once its launcher ends.
  if (r.failed()) return inv.respond(r.reply());
  if (!s.scope) return inv.respond(Reply::error(kNotSetUp));
  std::optional<std::string> program;
  if (with) program = with->program;
  // An error answers at once, and an empty opener answers null with nothing to wait for; otherwise
  // a detached thread waits for the launcher and posts the answer to the main thread.
  auto started = s.scope->open(path, program);
  if (!started) return inv.respond(Reply::error(started.error()));
  if (!*started) return inv.respond(Reply::null());
  std::thread([inv, opener = **started] {
    auto ended = Scope::opened(opener);
    auto reply = std::make_shared<Reply>(ended ? Reply::null() : Reply::error(ended.error()));
    inv.app().post_main([inv, reply] { inv.respond(std::move(*reply)); });
  }).detach();
}

void kill_all(State& s) {
  // Swapping the table out under the lock empties it at once, so later stdin_write or kill calls
  // find nothing. The kills run after the lock is released, and their errors are ignored.
  std::map<uint32_t, CommandChild> taken;
  {
    std::lock_guard lock(s.children->mutex);
    taken.swap(s.children->children);
  }
  for (auto& [pid, child] : taken) (void)child.kill();
}

}  // namespace

Plugin plugin_with_external_binaries(std::vector<std::string> external_binaries) {
  auto state = std::make_shared<State>();
  state->external_binaries = std::move(external_binaries);
  auto table = std::make_shared<CommandTable>();
  table->on("execute", [state](const Invocation& inv) { return execute(*state, inv); });
  table->on("stdin_write", [state](const Invocation& inv) { return stdin_write(*state, inv); });
  table->on("kill", [state](const Invocation& inv) { return kill(*state, inv); });
  table->started("open", [state](const Invocation& inv) { open(*state, inv); });
  return Plugin{
      .name = "shell",
      .page_script = std::string(kLinkClickScript),
      .command_handler = CommandTable::handler(table),
      .setup = [state](AppHandle& app, const Json& config) -> Result<void> {
        auto read = read_scope_config(config);
        if (!read) return std::move(read).error();
        // The resolver captures app by reference, so that AppHandle must outlive the scope's
        // directory lookups.
        state->scope.emplace(std::move(*read), [&app](BaseDirectory dir) { return app.resolve_directory(dir); });
        return {};
      },
      .event_hook =
          [state](AppHandle&, const AppEvent& event) {
            // Only the Exit event acts. It kills every child in the table, and the exit test shows
            // what those children started ends as well.
            if (event.kind == AppEvent::Kind::Exit) kill_all(*state);
          },
  };
}

// This application configures no external binaries.
Plugin plugin() { return plugin_with_external_binaries({}); }

}  // namespace shell
}  // namespace lw
