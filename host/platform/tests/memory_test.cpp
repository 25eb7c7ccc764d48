// In a process of its own: the limit holds only for heaps not yet made.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lw/platform/memory.hpp"

namespace {

// The heaps the allocator has made, from its own report.
int heap_count() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  std::fclose(out);
  const std::string report(text, size);
  std::free(text);
  int heaps = 0;
  for (size_t at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1)) ++heaps;
  return heaps;
}

TEST(HeapPools, ThreadsAllocatingAtOnceShareTheLimitedHeaps) {
  lw::platform::share_heap_pools(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        std::vector<char> bytes(64 * 1024 + i);
        bytes[i] = 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(heap_count(), 2);
}

}  // namespace
