// A service's command table: command name to handler and how it runs.
//
//   table->on("read", RunMode::Inline, read);    // on the main thread, inside the dispatch
//   table->on("write", RunMode::Task, write);    // a plain function posted to the runtime
//   table->on("fetch", RunMode::Thread, fetch);  // a thread of its own, for long blocking work
//   table->task("load", load);                   // a coroutine on the runtime (RunMode::Task)
//
// Inline suits quick work that needs the main thread; Task, work that ends
// soon or awaits; Thread, work that blocks for long (a transfer, a wait on
// another process), so it holds no runtime worker; its answer is posted to
// the main thread, behind the events it emitted. Whatever the mode, the
// command answers exactly once, also when its handler throws.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lw/plugin.hpp"

namespace lw {

enum class RunMode { Inline, Task, Thread };

class CommandTable {
 public:
  using InlineFn = std::function<Reply(const Invocation&)>;
  using TaskFn = std::function<asio::awaitable<Reply>(Invocation)>;

  CommandTable& on(std::string name, RunMode mode, InlineFn fn);
  // Shorthand for RunMode::Inline.
  CommandTable& on(std::string name, InlineFn fn) { return on(std::move(name), RunMode::Inline, std::move(fn)); }
  CommandTable& task(std::string name, TaskFn fn);
  // Starts on the main thread, inside the dispatch (so in call order), and
  // answers by calling `inv.respond` later, from any thread; its mode reads
  // as Inline.
  using StartFn = std::function<void(const Invocation&)>;
  CommandTable& started(std::string name, StartFn fn);

  // The declared mode of a command; nothing for a name it does not know.
  std::optional<RunMode> mode(std::string_view name) const;

  // The plugin's command_handler: false for an unknown command name.
  bool handle(const Invocation& inv) const;

  // Wraps the table as a command_handler that keeps it alive.
  static std::function<bool(const Invocation&)> handler(std::shared_ptr<const CommandTable> table) {
    return [table = std::move(table)](const Invocation& inv) { return table->handle(inv); };
  }

 private:
  struct Entry {
    RunMode mode = RunMode::Inline;
    InlineFn fn;
    TaskFn task_fn;
    StartFn start_fn;
  };
  std::unordered_map<std::string, Entry> entries_;
};

// The plugin `name` of coroutines that all take one shared state of the
// service (its handle tables), made here with the plugin: each command
// holds the state while it runs, so none outlives it.
template <class State>
Plugin task_plugin(
    std::string name,
    std::initializer_list<std::pair<const char*, asio::awaitable<Reply> (*)(std::shared_ptr<State>, Invocation)>>
        commands) {
  auto state = std::make_shared<State>();
  auto table = std::make_shared<CommandTable>();
  for (const auto& [command, body] : commands)
    table->task(command, [state, body = body](Invocation inv) { return body(state, std::move(inv)); });
  return Plugin{.name = std::move(name), .command_handler = CommandTable::handler(std::move(table))};
}

}  // namespace lw
