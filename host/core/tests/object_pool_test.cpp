/*
 * Tests ObjectPool, whose put, get, remove and all are coroutines, by spawning each call on one
 * shared four-thread pool and blocking on its future. The tests check the handle numbers the pool
 * hands out: they are non-zero, multiples of 8 and below 2^53, and no live or freed number is
 * handed out again. They also check that numbers a pool did not issue, including another pool's,
 * find nothing. Tracked counts its own destructions through an atomic counter, so a test can see
 * exactly when the pool lets an object go, including one that was removed while still borrowed.
 */
#include "lw/async/object_pool.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <set>

namespace lw {
namespace {

asio::thread_pool& pool() {
  // A function-local static, built on first use and shared by every test; four threads let the
  // tasks of the concurrent test run at the same time.
  static asio::thread_pool p(4);
  return p;
}

template <class T>
T run(asio::awaitable<T> a) {
  // With use_future, co_spawn returns a std::future; get() blocks the test thread until the
  // coroutine ends and rethrows anything it threw.
  return asio::co_spawn(pool(), std::move(a), asio::use_future).get();
}

// Counts its own destructions.
struct Tracked {
  explicit Tracked(std::atomic<int>* d, int v = 0) : dead(d), value(v) {}
  // Moving clears the source's counter pointer, so the moved-from temporary given to put counts no
  // destruction; only the last owner does.
  Tracked(Tracked&& o) noexcept : dead(std::exchange(o.dead, nullptr)), value(o.value) {}
  ~Tracked() {
    if (dead) ++*dead;
  }
  std::atomic<int>* dead;
  int value;
};

TEST(ObjectPool, HandlesAreNonZeroAlignedExactAndDistinctAcrossTables) {
  std::atomic<int> dead{0};
  ObjectPool<Tracked> a;
  ObjectPool<int> b;
  std::set<Handle> seen;
  for (int i = 0; i < 200; ++i) {
    Handle ha = run(a.put(Tracked(&dead, i)));
    Handle hb = run(b.put(std::make_shared<int>(i)));
    for (Handle h : {ha, hb}) {
      EXPECT_NE(h, 0u);
      EXPECT_EQ(h % 8, 0u);
      // Below 2^53 every integer fits exactly in a double, so such a handle survives a trip
      // through a JSON number.
      EXPECT_LT(h, uint64_t{1} << 53);
      EXPECT_TRUE(seen.insert(h).second) << "handle issued twice while alive";
    }
    // A handle of the other table is not this table's.
    EXPECT_EQ(run(a.get(hb)), nullptr);
    EXPECT_EQ(run(b.get(ha)), nullptr);
    EXPECT_EQ(run(a.get(ha))->value, i);
  }
}

TEST(ObjectPool, ForeignNumbersAnswerNothingWithoutBeingRead) {
  ObjectPool<int> t;
  ObjectPool<int> empty;
  Handle real = run(t.put(std::make_shared<int>(1)));
  // Numbers that would fault if they were ever used as addresses, and
  // neighbours of the real one.
  const Handle bogus[] = {0, real + 1, real + 8, 0xdead'beef'0000ULL, (uint64_t{1} << 53) - 8, ~uint64_t{0} - 7};
  // The empty pool is also asked about the live handle of pool t; get and remove must answer null
  // for all seven numbers.
  for (Handle h : {real, bogus[0], bogus[1], bogus[2], bogus[3], bogus[4], bogus[5]}) {
    EXPECT_EQ(run(empty.get(h)), nullptr);
    EXPECT_EQ(run(empty.remove(h)), nullptr);
  }
  for (Handle h : bogus) {
    EXPECT_EQ(run(t.get(h)), nullptr);
    EXPECT_EQ(run(t.remove(h)), nullptr);
  }
  EXPECT_EQ(*run(t.get(real)), 1);
}

TEST(ObjectPool, RemovedObjectLivesWhileBorrowed) {
  std::atomic<int> dead{0};
  ObjectPool<Tracked> t;
  Handle h = run(t.put(Tracked(&dead, 7)));
  auto borrowed = run(t.get(h));
  // remove hands back the stored shared pointer. The object dies only when both this and borrowed
  // are gone, which the counter checks below show.
  auto removed = run(t.remove(h));
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(run(t.remove(h)), nullptr) << "second remove";
  EXPECT_EQ(run(t.get(h)), nullptr);
  removed.reset();
  EXPECT_EQ(dead.load(), 0);
  EXPECT_EQ(borrowed->value, 7);
  borrowed.reset();
  EXPECT_EQ(dead.load(), 1);
}

TEST(ObjectPool, NumbersNeverRepeatAndAClosedOneFindsNothing) {
  ObjectPool<int> t;
  std::set<Handle> issued;
  Handle first = 0;
  for (int i = 0; i < 1000; ++i) {
    Handle h = run(t.put(std::make_shared<int>(i)));
    if (i == 0) first = h;
    EXPECT_TRUE(issued.insert(h).second) << "handle " << h << " issued again";
    EXPECT_EQ(*run(t.get(h)), i);
    // Each object is removed before the next put, so a pool that reused a freed number would issue
    // the first number again; the set and the lookup of first would catch that.
    EXPECT_NE(run(t.remove(h)), nullptr);
    // The first object's number never reaches a later one.
    EXPECT_EQ(run(t.get(first)), nullptr);
  }
}

TEST(ObjectPool, AllLendsEveryObjectAndKeepsThem) {
  std::atomic<int> dead{0};
  {
    ObjectPool<Tracked> t;
    EXPECT_TRUE(run(t.all()).empty());
    std::set<int> values;
    for (int i = 0; i < 5; ++i) run(t.put(Tracked(&dead, i)));
    // all lends shared pointers to the stored objects: afterwards dead stays 0 and the pool still
    // holds all 5.
    for (auto& r : run(t.all())) values.insert(r->value);
    EXPECT_EQ(values, (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(run(t.all()).size(), 5u);
    EXPECT_EQ(dead.load(), 0);
  }
  // Destroying the table releases each stored object once.
  EXPECT_EQ(dead.load(), 5);
}

TEST(ObjectPool, ConcurrentUseFromManyTasks) {
  ObjectPool<int> t;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 64; ++i) {
    done.push_back(asio::co_spawn(
        pool(),
        [&t, i]() -> asio::awaitable<void> {
          for (int k = 0; k < 100; ++k) {
            Handle h = co_await t.put(std::make_shared<int>(i * 1000 + k));
            auto got = co_await t.get(h);
            EXPECT_EQ(*got, i * 1000 + k);
            EXPECT_NE(co_await t.remove(h), nullptr);
          }
        },
        asio::use_future));
  }
  // Waits on every future before the check; 64 tasks each put, read and remove 100 objects, so the
  // pool must end empty.
  for (auto& f : done) f.get();
  EXPECT_TRUE(run(t.all()).empty());
}

}  // namespace
}  // namespace lw
