#include "lw/runtime.hpp"

#include <thread>

namespace lw::runtime {

asio::thread_pool& pool() {
  // Intentionally never destroyed: tasks may still be finishing while the
  // process exits, and joining them at static destruction could hang.
  static asio::thread_pool* p = [] {
    unsigned n = std::thread::hardware_concurrency();
    return new asio::thread_pool(n == 0 ? 1 : n);
  }();
  return *p;
}

}  // namespace lw::runtime
