#include "lw/async/async_rw_lock.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

namespace lw {
namespace {

using namespace std::chrono_literals;

// Records, under its own mutex, the order in which tasks got the lock.
struct Log {
  std::mutex m;
  std::string order;
  void add(char c) {
    std::lock_guard lk(m);
    order += c;
  }
  std::string get() {
    std::lock_guard lk(m);
    return order;
  }
};

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Spawns task(name) for each name in turn, each once the one before waits
// for the lock, so they arrive in that order; answers their futures.
template <class Lock, class Task>
std::vector<std::future<void>> arrive_in_turn(asio::thread_pool& pool, Lock& lock, const std::string& names,
                                              Task& task) {
  std::vector<std::future<void>> done;
  for (char name : names) {
    const size_t before = lock.waiting();
    done.push_back(asio::co_spawn(
        pool, [&task, name] { return task(name); }, asio::use_future));
    while (lock.waiting() == before) std::this_thread::yield();
  }
  return done;
}

TEST(AsyncRwLock, WaitingWriterHoldsBackLaterReaders) {
  // One worker: a waiter that blocked its thread would deadlock the test.
  asio::thread_pool pool(1);
  AsyncRwLock lock;
  Log log;
  auto first = lock.try_read();
  ASSERT_TRUE(first);

  // Capitals write, the others read.
  auto take = [&](char name) -> asio::awaitable<void> {
    AsyncRwLock::WriteGuard w;
    AsyncRwLock::ReadGuard r;
    if (std::isupper(name))
      w = co_await lock.write();
    else
      r = co_await lock.read();
    log.add(name);
    co_await pause(5ms);
  };
  // The reader a arrives after the writer W: it must wait for it.
  auto done = arrive_in_turn(pool, lock, "WaXb", take);
  EXPECT_EQ(log.get(), "");
  EXPECT_FALSE(lock.try_read()) << "a try must not pass the queue";
  first->unlock();
  for (auto& f : done) f.get();
  EXPECT_EQ(log.get(), "WaXb");
  pool.join();
}

TEST(AsyncRwLock, ReadersShareAndWritersExclude) {
  asio::thread_pool pool(4);
  AsyncRwLock lock;
  std::atomic<int> readers{0}, max_readers{0}, writers{0};
  std::atomic<bool> overlap{false};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 40; ++i) {
    done.push_back(asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          if (i % 5 == 0) {
            auto g = co_await lock.write();
            if (writers.fetch_add(1) != 0 || readers.load() != 0) overlap = true;
            co_await pause(1ms);
            writers.fetch_sub(1);
          } else {
            auto g = co_await lock.read();
            int now = readers.fetch_add(1) + 1;
            if (writers.load() != 0) overlap = true;
            int prev = max_readers.load();
            while (now > prev && !max_readers.compare_exchange_weak(prev, now)) {
            }
            co_await pause(3ms);
            readers.fetch_sub(1);
          }
        },
        asio::use_future));
  }
  for (auto& f : done) f.get();
  EXPECT_FALSE(overlap.load());
  EXPECT_GT(max_readers.load(), 1);
  EXPECT_TRUE(lock.try_write());
  pool.join();
}

TEST(AsyncMutex, ServesInArrivalOrder) {
  asio::thread_pool pool(2);
  AsyncMutex mutex;
  Log log;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  auto take = [&](char name) -> asio::awaitable<void> {
    auto g = co_await mutex.lock();
    log.add(name);
  };
  auto done = arrive_in_turn(pool, mutex, "abcde", take);
  held->unlock();
  for (auto& f : done) f.get();
  EXPECT_EQ(log.get(), "abcde");
  pool.join();
}

}  // namespace
}  // namespace lw
