// The shell service: permitted programs started as child processes with
// their output as page-channel events, and links opened with the desktop's
// default handler or a named program, as the service's scope allows.
//
// Commands (each inline on the main thread):
//   execute {program, args, options, onEvent} -> the child's process id
//   stdin_write {pid, buffer}                  -> null
//   kill {pid}                                 -> null
//   open {path, with}                          -> null
// The exit hook kills every child the service started.
#pragma once

#include "lw/plugin.hpp"

namespace lw::shell {

Plugin plugin();

}  // namespace lw::shell
