// The children that "execute" started: the table by process id, and per
// child two reader threads, a waiter thread and a forwarding task that turns
// what they report into the page channel's events.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "decode.hpp"
#include "lw/platform/process.hpp"
#include "lw/plugin.hpp"
#include "lw/result.hpp"

namespace lw::shell {

// How a child's output lines become payloads.
struct Decoding {
  bool raw = false;
  std::shared_ptr<CharsetDecoder> charset;  // none: strict UTF-8
};

struct CommandChild {
  std::shared_ptr<platform::ChildProcess> process;
  platform::PipeEnd stdin_write;

  // Kills the process, then closes its input.
  Result<void> kill();
};

struct ChildTable {
  std::mutex mutex;
  std::map<uint32_t, CommandChild> children;
};

// Where the events go.
struct EventTarget {
  AppHandle* app;
  std::string window_label;
  uint32_t channel;
};

// Starts the command and its threads and forwarding task, puts it in the
// table, and answers its process id. Nothing is left behind on failure.
Result<uint32_t> start_child(const platform::SpawnOptions& command, Decoding decoding, EventTarget target,
                             std::shared_ptr<ChildTable> table);

}  // namespace lw::shell
