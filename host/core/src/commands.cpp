/*
 * CommandTable maps command names to handlers and makes sure every invocation it accepts gets a
 * reply. handle runs each handler in one of four ways. A start handler answers on its own. A
 * coroutine task runs on the runtime executor. A plain function runs inline, is posted to the
 * executor, or runs on a detached thread whose reply is posted back to the main thread. A throw
 * from a start handler, a task, or a posted or threaded function becomes an error reply instead of
 * leaving the command unanswered.
 */
#include "lw/commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <exception>
#include <thread>

#include "lw/command_audit.hpp"
#include "lw/runtime.hpp"

namespace lw {

namespace {

// The answer for a handler that threw: the command must still answer.
Reply internal_error(std::exception_ptr ex) {
  std::string what = "internal error";
  try {
    std::rethrow_exception(ex);
  } catch (const std::exception& x) {
    what = std::string("internal error: ") + x.what();
  } catch (...) {
  }
  return Reply::error(what);
}

// Used by the posted and threaded modes, where no caller is left to catch a throw.
Reply run_caught(const CommandTable::InlineFn& fn, const Invocation& inv) {
  try {
    return fn(inv);
  } catch (...) {
    return internal_error(std::current_exception());
  }
}

// Shared by every table; a set audit is shown the table's names on each handle call, even for an
// unknown command.
std::atomic<CommandAudit*> audit_now{nullptr};

}  // namespace

void set_command_audit(CommandAudit* audit) { audit_now.store(audit); }
CommandAudit* command_audit() { return audit_now.load(std::memory_order_relaxed); }

CommandTable& CommandTable::on(std::string name, RunMode mode, InlineFn fn) {
  // Registering a name again replaces its earlier entry.
  entries_[std::move(name)] = Entry{mode, std::move(fn), nullptr, nullptr};
  return *this;
}

CommandTable& CommandTable::started(std::string name, StartFn fn) {
  entries_[std::move(name)] = Entry{RunMode::Inline, nullptr, nullptr, std::move(fn)};
  return *this;
}

CommandTable& CommandTable::task(std::string name, TaskFn fn) {
  entries_[std::move(name)] = Entry{RunMode::Task, nullptr, std::move(fn), nullptr};
  return *this;
}

std::optional<RunMode> CommandTable::mode(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return std::nullopt;
  return it->second.mode;
}

bool CommandTable::handle(const Invocation& inv) const {
  if (CommandAudit* audit = command_audit()) [[unlikely]] {
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries_) names.push_back(name);
    audit->table(std::move(names));
  }
  auto it = entries_.find(inv.command());
  // False means this table has no such command; every other path returns true once a reply is
  // arranged.
  if (it == entries_.end()) return false;
  const Entry& e = it->second;
  // start_fn is checked before task_fn and the mode. Each registration method sets only one of the
  // three handlers, so one check decides the path.
  if (e.start_fn) {
    try {
      e.start_fn(inv);
    } catch (...) {
      inv.respond(internal_error(std::current_exception()));
    }
    return true;
  }
  if (e.task_fn) {
    asio::co_spawn(runtime::executor(), e.task_fn(inv), [inv](std::exception_ptr ex, Reply reply) {
      inv.respond(ex ? internal_error(ex) : std::move(reply));
    });
    return true;
  }
  switch (e.mode) {
    case RunMode::Inline: inv.respond(e.fn(inv)); break;
    case RunMode::Task: asio::post(runtime::executor(), [fn = e.fn, inv] { inv.respond(run_caught(fn, inv)); }); break;
    // Detached: the process may end while it blocks, as with a runtime task.
    // The answer goes through the main thread, behind every event the work
    // posted there, so it never overtakes them.
    case RunMode::Thread:
      std::thread([fn = e.fn, inv] {
        auto reply = std::make_shared<Reply>(run_caught(fn, inv));
        inv.app().post_main([inv, reply] { inv.respond(std::move(*reply)); });
      }).detach();
      break;
  }
  return true;
}

}  // namespace lw
