#include "lw/stdout/service.hpp"

#include <unistd.h>

#include <memory>
#include <mutex>

#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/fd.hpp"

namespace lw::stdout {

namespace {

// One lock per stream: a line and its line end go out whole, never mixed
// with another line, even when the stream takes them in several writes.
struct State {
  std::mutex out;
  std::mutex err;
  std::mutex& lock(int fd) { return fd == STDERR_FILENO ? err : out; }
};

CommandTable::InlineFn line_to(std::shared_ptr<State> state, int fd, const char* stream) {
  return [state, fd, stream](const Invocation& inv) {
    ArgReader r(inv);
    auto message = r.get<std::string>("message");
    if (r.failed()) return r.reply();
    message.push_back('\n');
    std::lock_guard lock(state->lock(fd));
    if (auto w = write_all(fd, message); !w)
      return Reply::error(std::string("failed to write to ") + stream + ": " + w.error().message);
    return Reply::null();
  };
}

}  // namespace

Plugin plugin() {
  auto state = std::make_shared<State>();
  auto table = std::make_shared<CommandTable>();
  // A blocked reader holds a runtime worker, never the main thread.
  table->on("write", RunMode::Task, line_to(state, STDOUT_FILENO, "standard output"));
  table->on("ewrite", RunMode::Task, line_to(state, STDERR_FILENO, "standard error"));
  return Plugin{.name = "stdout", .command_handler = CommandTable::handler(table)};
}

}  // namespace lw::stdout
