// The handle table: objects kept on the page's behalf, each named by a plain
// number that the page holds and sends back.
//
// Handles come from one counter for the whole process: never 0, multiples of
// 8, below 2^53 (a page number stays exact; 2^50 handles are out of reach),
// and never issued twice, in any table. A closed handle that a page still
// holds therefore finds nothing, never another object.
//
// Objects are reference-counted: a command that got an object may go on
// using it after another command removed its handle.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lw/async/async_rw_lock.hpp"

namespace lw {

using Handle = uint64_t;

namespace detail {
// Keyed with random keys per table, so neither the iteration order nor the
// bucket layout can be predicted from outside.
struct KeyedHandleHash {
  uint64_t k0;
  uint64_t k1;
  size_t operator()(uint64_t x) const noexcept {
    x ^= k0;
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return static_cast<size_t>(x ^ k1);
  }
};

// The next handle of the process.
inline uint64_t next_handle() {
  static std::atomic<uint64_t> issued{0};
  return (issued.fetch_add(1, std::memory_order_relaxed) + 1) * 8;
}

inline KeyedHandleHash random_handle_hash() {
  std::random_device rd;
  auto draw = [&rd] { return (static_cast<uint64_t>(rd()) << 32) ^ rd(); };
  return KeyedHandleHash{draw(), draw()};
}
}  // namespace detail

template <class T>
class ObjectPool {
 public:
  using Ref = std::shared_ptr<T>;

  ObjectPool() : map_(16, detail::random_handle_hash()) {}
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // Stores the object and returns its new handle.
  asio::awaitable<Handle> put(Ref object) {
    const Handle h = detail::next_handle();
    auto guard = co_await lock_.write();
    map_.emplace(h, std::move(object));
    co_return h;
  }

  asio::awaitable<Handle> put(T&& object) { return put(std::make_shared<T>(std::move(object))); }

  // A new reference to the object behind the handle; null when the number
  // is not an issued handle of this table.
  asio::awaitable<Ref> get(Handle h) {
    auto guard = co_await lock_.read();
    auto it = map_.find(h);
    co_return it == map_.end() ? nullptr : it->second;
  }

  // Takes the handle out; answers the table's reference (null when the
  // handle was not in the table). The object dies when the caller and every
  // borrower have dropped their references, never under the table's lock.
  asio::awaitable<Ref> remove(Handle h) {
    Ref ref;
    {
      auto guard = co_await lock_.write();
      auto it = map_.find(h);
      if (it == map_.end()) co_return nullptr;
      ref = std::move(it->second);
      map_.erase(it);
    }
    co_return ref;
  }

  // A reference to every stored object, in the table's order; the handles stay.
  asio::awaitable<std::vector<Ref>> all() {
    std::vector<Ref> out;
    auto guard = co_await lock_.read();
    out.reserve(map_.size());
    for (const auto& [h, ref] : map_) out.push_back(ref);
    co_return out;
  }

 private:
  AsyncRwLock lock_;
  std::unordered_map<Handle, Ref, detail::KeyedHandleHash> map_;
};

}  // namespace lw
