#include "lw/stdout/service.hpp"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <system_error>

#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/streams.hpp"

namespace lw::stdout {

namespace {

// One lock per stream: a line and its line end go out whole, never mixed
// with another line, even when the stream takes them in several writes.
struct State {
  std::mutex out;
  std::mutex err;
  std::mutex& lock(int fd) { return fd == STDERR_FILENO ? err : out; }
};

CommandTable::TaskFn line_to(std::shared_ptr<State> state, int fd, const char* stream) {
  return [state, fd, stream](Invocation inv) -> asio::awaitable<Reply> {
    ArgReader r(inv);
    auto message = r.get<std::string>("message");
    if (r.failed()) co_return r.reply();
    message.push_back('\n');
    int err;
    {
      std::lock_guard lock(state->lock(fd));
      err = write_all(fd, message);
    }
    if (err != 0) co_return Reply::error(std::string("failed to write to ") + stream + ": " +
                                         std::system_category().message(err));
    co_return Reply::null();
  };
}

}  // namespace

Plugin plugin() {
  auto state = std::make_shared<State>();
  auto table = std::make_shared<CommandTable>();
  table->task("write", line_to(state, STDOUT_FILENO, "standard output"));
  table->task("ewrite", line_to(state, STDERR_FILENO, "standard error"));
  return Plugin{.name = "stdout", .command_handler = CommandTable::handler(table)};
}

}  // namespace lw::stdout
