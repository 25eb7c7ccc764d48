#include "lw/process/service.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/platform/folders.hpp"
#include "lw/fd.hpp"

extern char** environ;

namespace lw::process {

namespace {

// Ends at once: no exit event, no static destructors (runtime tasks may
// still be using service state). Text already handed to stdio is flushed.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  _exit(status);
}

[[noreturn]] void restart(const std::vector<std::string>& args) {
  auto exe = platform::executable_path();
  if (!exe) end_process(0);

  std::vector<char*> argv;
  std::string argv0 = args.empty() ? *exe : args[0];
  argv.push_back(argv0.data());
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  for (auto& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The new program gets the standard streams and the working directory, and
  // none of this process's other files.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe_default;
  sigemptyset(&none);
  sigemptyset(&pipe_default);
  sigaddset(&pipe_default, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_default);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid;
  int err = posix_spawn(&pid, exe->c_str(), &files, &attr, argv.data(), environ);
  if (err != 0) {
    // Asked to go away and come back: going on as if nothing was asked would
    // be wrong, so end with a failure status the caller can see.
    std::string note = os_error("restart failed: cannot start " + *exe, err) + "\n";
    (void)write_all(STDERR_FILENO, note);
    end_process(1);
  }
  end_process(0);
}

}  // namespace

Plugin plugin() {
  auto table = std::make_shared<CommandTable>();
  table->on("exit", [](const Invocation& inv) {
    ArgReader r(inv);
    auto code = r.get<int32_t>("code");
    if (r.failed()) return r.reply();
    // Linux keeps only the low 8 bits of an exit status (-1 ends as 255),
    // where Windows keeps the whole 32-bit pattern.
    end_process(code);
  });
  table->on("restart", [](const Invocation& inv) -> Reply { restart(inv.app().process_args()); });
  return Plugin{.name = "process", .command_handler = CommandTable::handler(table)};
}

}  // namespace lw::process
