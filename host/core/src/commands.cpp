#include "lw/commands.hpp"

#include <asio/co_spawn.hpp>

#include "lw/runtime.hpp"

namespace lw {

CommandTable& CommandTable::on(std::string name, InlineFn fn) {
  entries_[std::move(name)] = Entry{std::move(fn), nullptr};
  return *this;
}

CommandTable& CommandTable::task(std::string name, TaskFn fn) {
  entries_[std::move(name)] = Entry{nullptr, std::move(fn)};
  return *this;
}

bool CommandTable::handle(const Invocation& inv) const {
  auto it = entries_.find(inv.command());
  if (it == entries_.end()) return false;
  const Entry& e = it->second;
  if (e.inline_fn) {
    inv.respond(e.inline_fn(inv));
    return true;
  }
  asio::co_spawn(runtime::executor(), e.task_fn(inv), [inv](std::exception_ptr ex, Reply reply) {
    // A task must answer even when it fails unexpectedly.
    if (ex) {
      std::string what = "internal error";
      try {
        std::rethrow_exception(ex);
      } catch (const std::exception& x) {
        what = std::string("internal error: ") + x.what();
      } catch (...) {
      }
      inv.respond(Reply::error(what));
      return;
    }
    inv.respond(std::move(reply));
  });
  return true;
}

}  // namespace lw
