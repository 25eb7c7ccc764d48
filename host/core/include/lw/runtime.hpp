// The one multi-threaded asynchronous runtime: one worker per logical
// processor, created on first use. Task commands run here as coroutines.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <exception>
#include <future>
#include <utility>

namespace lw::runtime {

// Created on the first call; lives until the process ends.
asio::thread_pool& pool();

inline asio::thread_pool::executor_type executor() { return pool().get_executor(); }

// Runs an awaitable on the runtime and blocks the calling thread until it
// ends. For set-ups and exit hooks on the main thread: the work itself must
// not need the main thread. Must not be called from a runtime worker.
template <class T>
T block_on(asio::awaitable<T> work) {
  auto fut = asio::co_spawn(executor(), std::move(work), asio::use_future);
  return fut.get();
}

inline void block_on(asio::awaitable<void> work) {
  auto fut = asio::co_spawn(executor(), std::move(work), asio::use_future);
  fut.get();
}

}  // namespace lw::runtime
