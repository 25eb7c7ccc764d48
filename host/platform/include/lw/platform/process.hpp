// Child processes with piped standard streams, and opening links with the
// desktop's default handler. Linux: posix_spawn with close-on-exec pipes (a
// program is started from an argument vector, never through a shell), and
// a pidfd so a kill can only reach our own child.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lw/result.hpp"

namespace lw::platform {

// One end of a pipe; closed when destroyed.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : fd_(fd) {}
  ~PipeEnd() { close(); }
  PipeEnd(PipeEnd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  PipeEnd& operator=(PipeEnd&& o) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Bytes read (0 at the end of the stream); an interrupted read is repeated.
  Result<size_t> read(char* buf, size_t size);
  Result<void> write_all(std::string_view data);
  void close();

 private:
  int fd_ = -1;
};

// How a child ended, as Linux reports it: an exit code, or the signal that
// ended it (the other one is then absent).
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
};

// A started child process, leader of a process group of its own. wait,
// reap and kill may be called from different threads; a kill after the
// child was reaped does nothing, so it can never reach a process or group
// that took over the number.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Blocks until the child ends; leaves it unreaped.
  Result<ExitStatus> wait();
  // Releases the ended child's number; kill does nothing afterwards.
  void reap();
  // SIGKILL to the child's group and to the child; success also when the
  // child has already ended.
  Result<void> kill();

 private:
  pid_t pid_;
  int pidfd_;  // -1 where the kernel has no pidfds
  std::mutex mutex_;
  bool reaped_ = false;
};

struct SpawnOptions {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  // Without clear_env the child inherits this process's environment with
  // these variables added or replaced; with it, it gets only these.
  bool clear_env = false;
  std::map<std::string, std::string> env;
};

struct SpawnedChild {
  std::shared_ptr<ChildProcess> process;
  PipeEnd stdin_write;
  PipeEnd stdout_read;
  PipeEnd stderr_read;
};

// Starts the program with its three standard streams on pipes, in a
// process group of its own. On failure
// nothing is left open and nothing runs.
Result<SpawnedChild> spawn_piped(const SpawnOptions& options);

// Starts a program with these arguments and the standard streams of this
// process, without waiting for it; it is reaped in the background.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Starts the program at `path` for a process that ends right after: `argv` is its whole
// argument list, its name first; it gets the standard streams, working directory and
// environment of this process and none of its other files, and nothing waits for it.
Result<void> spawn_successor(const std::string& path, std::vector<std::string> argv);

// The desktop's launcher of default handlers, started for one link.
struct Opener {
  pid_t pid = -1;
  std::string name;
};

// Hands a link to the desktop's default handler (xdg-open, else GIO's
// launcher), the link being one argument, without waiting for the launcher.
Result<Opener> start_default_handler(const std::string& link);

// Waits for the launcher to end: one that ends with a failure (no handler for
// the link, none that starts) fails the opening. Blocks; xdg-open may run the
// browser it starts until that ends.
Result<void> wait_for_opener(const Opener& opener);

}  // namespace lw::platform
