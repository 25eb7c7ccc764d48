// How the C allocator pools memory for the process's threads.
#pragma once

namespace lw::platform {

// At most `pools` heaps for all threads, rather than one per thread up to
// eight per core. Each heap keeps what its threads freed: a run's pictures,
// megabytes each and handled by whichever worker takes them, left tens of
// megabytes in every heap. Call it before other threads start allocating.
void share_heap_pools(int pools);

}  // namespace lw::platform
