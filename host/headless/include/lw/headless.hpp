// The headless service host: the application core without a window, carrying
// invocations, answers and events as JSON lines, for tests and benchmarks.
//
//   stdin:  {"id": n, "cmd": text, "args": object}
//   stdout: {"id": n, "ok": true, "value": json} | {"id": n, "ok": false, "error": text}
//           {"handler": n, "event": {event, windowLabel, payload, id}}
//   Large bytes go raw: a line "bytes <n>", then n bytes, then the request
//   with "parts": [{"key": text, "size": n}, ...] whose bytes those are, in
//   order, each the argument `key` (left null in "args").
//
// Every request comes from the window "main" showing the embedded page.
// The protocol owns the process's original standard output; what services
// write to standard output (fd 1) goes to the file named by
// LW_HEADLESS_STDOUT (appended to), or to standard error when it is unset.
// End of input is the last window closing: every exit hook runs, then the
// process ends with 0. A failed set-up ends it with 101.
#pragma once

#include <functional>

#include "lw/app.hpp"

namespace lw {

int run_headless(int argc, char** argv, Config config, const std::function<void(App&)>& register_services);

}  // namespace lw
