#include "connection_slot.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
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

// Held until the test lets go; a null gate holds nothing.
using Gate = std::shared_ptr<asio::steady_timer>;
Gate gate(asio::thread_pool& pool) { return std::make_shared<asio::steady_timer>(pool, std::chrono::hours(1)); }
void open_gate(asio::thread_pool& pool, const Gate& g) {
  asio::post(pool, [g] { g->cancel(); });
}

// Acquires, records the outcome, holds the connection until `hold` opens.
std::future<std::string> take(asio::thread_pool& pool, ConnectionSlot& slot, std::chrono::milliseconds wait, Gate hold,
                              std::string name, std::string* order, std::mutex* m) {
  return asio::co_spawn(
      pool,
      [&slot, wait, hold, name, order, m]() -> asio::awaitable<std::string> {
        auto lease = co_await slot.acquire(wait);
        if (!lease) co_return lease.error().message;
        {
          std::lock_guard lk(*m);
          *order += name;
        }
        if (hold) {
          asio::error_code ec;
          co_await hold->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        co_return "ok";
      },
      asio::use_future);
}

// Waits for a state another thread makes; the test's time-out bounds it.
template <class F>
void until(F done) {
  while (!done()) std::this_thread::yield();
}

TEST(ConnectionSlot, ArrivalOrderTimeoutAndClose) {
  asio::thread_pool pool(1);  // waiting must never block the one worker
  ConnectionSlot slot(memory_connection());
  std::string order;
  std::mutex m;
  auto seen = [&] {
    std::lock_guard lk(m);
    return order;
  };
  const auto long_wait = std::chrono::minutes(5);
  Gate a_holds = gate(pool);
  auto a = take(pool, slot, long_wait, a_holds, "a", &order, &m);
  until([&] { return seen() == "a"; });
  auto b = take(pool, slot, long_wait, nullptr, "b", &order, &m);
  until([&] { return slot.waiting() == 1; });
  // Gives up while a holds; c arrives after it, and behind it unless the
  // machine is so busy that x has given up first. Its queued state lasts only
  // 30 ms, so no wait may depend on seeing it.
  auto late = take(pool, slot, 30ms, nullptr, "x", &order, &m);
  auto c = take(pool, slot, long_wait, nullptr, "c", &order, &m);
  EXPECT_EQ(late.get(), kPoolTimedOut);
  until([&] { return slot.waiting() == 2; });
  open_gate(pool, a_holds);
  EXPECT_EQ(a.get(), "ok");
  EXPECT_EQ(b.get(), "ok");
  EXPECT_EQ(c.get(), "ok");
  EXPECT_EQ(order, "abc");

  // Close while one holds the connection and one waits.
  Gate h_holds = gate(pool);
  auto holder = take(pool, slot, long_wait, h_holds, "h", &order, &m);
  until([&] { return seen() == "abch"; });
  auto waiting = take(pool, slot, long_wait, nullptr, "w", &order, &m);
  until([&] { return slot.waiting() == 1; });
  slot.close();
  EXPECT_EQ(waiting.get(), kPoolClosed);
  open_gate(pool, h_holds);
  EXPECT_EQ(holder.get(), "ok");
  EXPECT_EQ(take(pool, slot, long_wait, nullptr, "z", &order, &m).get(), kPoolClosed);
  pool.join();
}

}  // namespace
}  // namespace lw::database
