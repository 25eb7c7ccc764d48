// The handle table: objects kept on the page's behalf, each named by a plain
// number that the page holds and sends back.
//
// A handle is the address of a heap cell that holds the table's reference to
// the object, so it is never 0, is a multiple of 8, stays below 2^53 (user
// addresses on x86-64 lie below 2^47), and is distinct from every other live
// handle of every table. A number from the page is only dereferenced after
// it has been found in the table's set of issued handles; cells are freed
// only after their handle left the set, under the write lock.
//
// Objects are reference-counted: a command that got an object may go on
// using it after another command removed its handle.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_set>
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

  ObjectPool() : set_(16, detail::random_handle_hash()) {}
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // Nothing else can hold the table now, so no lock is taken.
  ~ObjectPool() {
    for (Handle h : set_) delete cell(h);
  }

  // Stores the object and returns its new handle. Allocation happens before
  // the lock is taken, so the write lock covers only the insertion.
  asio::awaitable<Handle> put(Ref object) {
    auto* c = new Cell{std::move(object)};
    const Handle h = reinterpret_cast<uintptr_t>(c);
    auto guard = co_await lock_.write();
    set_.insert(h);
    co_return h;
  }

  asio::awaitable<Handle> put(T&& object) { return put(std::make_shared<T>(std::move(object))); }

  // A new reference to the object behind the handle; null when the number
  // is not an issued handle of this table.
  asio::awaitable<Ref> get(Handle h) {
    auto guard = co_await lock_.read();
    if (set_.empty() || set_.find(h) == set_.end()) co_return nullptr;
    co_return cell(h)->ref;
  }

  // Takes the handle out; answers the table's reference (null when the
  // handle was not in the set). The object dies when the caller and every
  // borrower have dropped their references, never under the table's lock.
  asio::awaitable<Ref> remove(Handle h) {
    bool present;
    {
      auto guard = co_await lock_.write();
      present = set_.erase(h) == 1;
    }
    if (!present) co_return nullptr;
    Cell* c = cell(h);
    Ref ref = std::move(c->ref);
    delete c;
    co_return ref;
  }

  // A reference to every stored object, in the set's order; the handles stay.
  asio::awaitable<std::vector<Ref>> all() {
    std::vector<Ref> out;
    auto guard = co_await lock_.read();
    out.reserve(set_.size());
    for (Handle h : set_) out.push_back(cell(h)->ref);
    co_return out;
  }

 private:
  struct Cell {
    Ref ref;
  };
  static_assert(alignof(Cell) % 8 == 0, "handles must be multiples of 8");

  // Only ever called with a handle found in the set.
  static Cell* cell(Handle h) { return reinterpret_cast<Cell*>(static_cast<uintptr_t>(h)); }

  AsyncRwLock lock_;
  std::unordered_set<Handle, detail::KeyedHandleHash> set_;
};

}  // namespace lw
