// The process's standard streams, shared by every host and by the services
// that write to them (with write_all of lw/fd.hpp).
#pragma once

#include <string_view>

namespace lw {

// Call first thing in main. A closed pipe then fails a write with EPIPE
// instead of killing the process, and a standard stream the starter left
// closed is opened on /dev/null, so the next file the process opens cannot
// take its number and receive text meant for the stream.
void prepare_standard_streams();

}  // namespace lw
