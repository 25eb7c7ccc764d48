#include "lw/stdout_service.hpp"

#include <unistd.h>

#include <mutex>
#include <system_error>

#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/streams.hpp"

namespace lw::stdout_service {

namespace {

// One lock per stream: a line and its line end go out whole, never mixed
// with another line, even when the stream takes them in several writes.
std::mutex& stream_lock(int fd) {
  static std::mutex out;
  static std::mutex err;
  return fd == STDERR_FILENO ? err : out;
}

CommandTable::TaskFn line_to(int fd, const char* stream) {
  return [fd, stream](Invocation inv) -> asio::awaitable<Reply> {
    ArgReader r(inv);
    auto message = r.get<std::string>("message");
    if (r.failed()) co_return r.reply();
    message.push_back('\n');
    int err;
    {
      std::lock_guard lock(stream_lock(fd));
      err = write_all(fd, message);
    }
    if (err != 0) co_return Reply::error(std::string("failed to write to ") + stream + ": " +
                                         std::system_category().message(err));
    co_return Reply::null();
  };
}

}  // namespace

Plugin plugin() {
  auto table = std::make_shared<CommandTable>();
  table->task("write", line_to(STDOUT_FILENO, "standard output"));
  table->task("ewrite", line_to(STDERR_FILENO, "standard error"));
  return Plugin{"stdout", std::nullopt, CommandTable::handler(table), nullptr, nullptr};
}

}  // namespace lw::stdout_service
