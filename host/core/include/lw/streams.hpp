// The process's standard streams, shared by every host and by the services
// that write to them.
#pragma once

#include <string_view>

namespace lw {

// Call first thing in main. A closed pipe then fails a write with EPIPE
// instead of killing the process, and a standard stream the starter left
// closed is opened on /dev/null, so the next file the process opens cannot
// take its number and receive text meant for the stream.
void prepare_standard_streams();

// Writes all of data to fd, retrying partial and interrupted writes.
// Returns 0 or the errno of the failure.
int write_all(int fd, std::string_view data);

}  // namespace lw
