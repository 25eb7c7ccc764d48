#include "lw/process/service.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lw/args.hpp"
#include "lw/commands.hpp"
#include "lw/platform/folders.hpp"
#include "lw/platform/process.hpp"
#include "lw/fd.hpp"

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

  // The new program gets the standard streams and the working directory, and
  // none of this process's other files.
  auto started = platform::spawn_successor(*exe, args.empty() ? std::vector<std::string>{*exe} : args);
  if (!started) {
    // Asked to go away and come back: going on as if nothing was asked would
    // be wrong, so end with a failure status the caller can see.
    std::string note = "restart failed: cannot start " + *exe + ": " + started.error().message + "\n";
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
