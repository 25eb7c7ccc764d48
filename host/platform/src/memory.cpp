/*
 * Caps how many glibc malloc arenas the process's threads share.
 */
#include "lw/platform/memory.hpp"

#include <malloc.h>

namespace lw::platform {

// With pools of 1, all threads allocate from one arena.
void share_heap_pools(int pools) { mallopt(M_ARENA_MAX, pools); }

}  // namespace lw::platform
