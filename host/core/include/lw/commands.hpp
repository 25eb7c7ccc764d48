// A service's command table: command name to handler, each either inline
// (runs on the main thread inside the dispatch) or a task (a coroutine on the
// runtime; the dispatch returns at once and the task answers when it ends).
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <unordered_map>

#include "lw/plugin.hpp"

namespace lw {

class CommandTable {
 public:
  using InlineFn = std::function<Reply(const Invocation&)>;
  using TaskFn = std::function<asio::awaitable<Reply>(Invocation)>;

  CommandTable& on(std::string name, InlineFn fn);
  CommandTable& task(std::string name, TaskFn fn);

  // The plugin's command_handler: false for an unknown command name.
  bool handle(const Invocation& inv) const;

  // Wraps the table as a command_handler that keeps it alive.
  static std::function<bool(const Invocation&)> handler(std::shared_ptr<const CommandTable> table) {
    return [table = std::move(table)](const Invocation& inv) { return table->handle(inv); };
  }

 private:
  struct Entry {
    InlineFn inline_fn;
    TaskFn task_fn;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace lw
