#include "lw/async/async_rw_lock.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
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

// Gives a spawned task time to reach the lock, so arrivals are ordered.
void settle() { std::this_thread::sleep_for(30ms); }

TEST(AsyncRwLock, WaitingWriterHoldsBackLaterReaders) {
  // One worker: a waiter that blocked its thread would deadlock the test.
  asio::thread_pool pool(1);
  AsyncRwLock lock;
  Log log;
  auto first = lock.try_read();
  ASSERT_TRUE(first);

  auto spawn = [&](char name, bool write) {
    return asio::co_spawn(
        pool,
        [&, name, write]() -> asio::awaitable<void> {
          if (write) {
            auto g = co_await lock.write();
            log.add(name);
            co_await pause(5ms);
          } else {
            auto g = co_await lock.read();
            log.add(name);
            co_await pause(5ms);
          }
        },
        asio::use_future);
  };
  auto w1 = spawn('W', true);
  settle();
  auto r1 = spawn('a', false);  // arrives after the writer: must wait for it
  settle();
  auto w2 = spawn('X', true);
  settle();
  auto r2 = spawn('b', false);
  settle();
  EXPECT_EQ(log.get(), "");
  EXPECT_FALSE(lock.try_read()) << "a try must not pass the queue";
  first->unlock();
  w1.get();
  r1.get();
  w2.get();
  r2.get();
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
  std::vector<std::future<void>> done;
  for (char c : std::string("abcde")) {
    done.push_back(asio::co_spawn(
        pool,
        [&, c]() -> asio::awaitable<void> {
          auto g = co_await mutex.lock();
          log.add(c);
        },
        asio::use_future));
    settle();
  }
  held->unlock();
  for (auto& f : done) f.get();
  EXPECT_EQ(log.get(), "abcde");
  pool.join();
}

}  // namespace
}  // namespace lw
