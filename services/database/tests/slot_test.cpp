#include "connection_slot.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <thread>

namespace lw::database {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Connection> memory_connection() {
  auto c = Connection::open(":memory:");
  EXPECT_TRUE(c);
  return std::move(*c);
}

// Acquires, records the outcome, holds the connection for `hold`.
std::future<std::string> take(asio::thread_pool& pool, ConnectionSlot& slot, std::chrono::milliseconds wait,
                              std::chrono::milliseconds hold, std::string name, std::string* order,
                              std::mutex* m) {
  return asio::co_spawn(
      pool,
      [&slot, wait, hold, name, order, m]() -> asio::awaitable<std::string> {
        auto lease = co_await slot.acquire(wait);
        if (!lease) co_return lease.error().message;
        {
          std::lock_guard lk(*m);
          *order += name;
        }
        asio::steady_timer t(co_await asio::this_coro::executor, hold);
        co_await t.async_wait(asio::use_awaitable);
        co_return "ok";
      },
      asio::use_future);
}

TEST(ConnectionSlot, ArrivalOrderTimeoutAndClose) {
  asio::thread_pool pool(1);  // waiting must never block the one worker
  ConnectionSlot slot(memory_connection());
  std::string order;
  std::mutex m;
  auto a = take(pool, slot, 1s, 150ms, "a", &order, &m);
  std::this_thread::sleep_for(20ms);
  auto b = take(pool, slot, 1s, 0ms, "b", &order, &m);
  std::this_thread::sleep_for(20ms);
  auto late = take(pool, slot, 30ms, 0ms, "x", &order, &m);  // gives up before a is done
  std::this_thread::sleep_for(20ms);
  auto c = take(pool, slot, 1s, 0ms, "c", &order, &m);
  EXPECT_EQ(late.get(), kPoolTimedOut);
  EXPECT_EQ(a.get(), "ok");
  EXPECT_EQ(b.get(), "ok");
  EXPECT_EQ(c.get(), "ok");
  EXPECT_EQ(order, "abc");

  // Close while one holds the connection and one waits.
  auto holder = take(pool, slot, 1s, 100ms, "h", &order, &m);
  std::this_thread::sleep_for(20ms);
  auto waiting = take(pool, slot, 1s, 0ms, "w", &order, &m);
  std::this_thread::sleep_for(20ms);
  slot.close();
  EXPECT_EQ(waiting.get(), kPoolClosed);
  EXPECT_EQ(holder.get(), "ok");
  EXPECT_EQ(take(pool, slot, 1s, 0ms, "z", &order, &m).get(), kPoolClosed);
  pool.join();
}

}  // namespace
}  // namespace lw::database
