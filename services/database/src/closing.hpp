// How many closes are waiting for the requests running on their database.
// A test sends its next request once a close shows here as waiting.
#pragma once

#include <cstddef>

namespace lw::database {
size_t closes_waiting();
}
