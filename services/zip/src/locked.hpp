// A handle table's object under its own lock, and the broken-lock rule that
// every command locking an object follows.
#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <string>
#include <utility>

#include "lw/async/async_rw_lock.hpp"
#include "lw/async/object_pool.hpp"
#include "lw/commands.hpp"

namespace lw::zip {

inline Error invalid_handle() { return Error{"unexpected: invalid handle found", ErrorKind::NotFound}; }

// An object of a table with its lock. `broken` is set when a command ended
// abnormally while holding the lock; the next command drops the handle.
template <class T>
struct Guarded {
  template <class... A>
  explicit Guarded(A&&... a) : value(std::forward<A>(a)...) {}
  AsyncMutex lock;
  bool broken = false;
  T value;
};

// Runs body on the object behind the handle, under its lock, applying the
// broken-lock rule.
template <class T, class Body>
asio::awaitable<Reply> with_locked(ObjectPool<Guarded<T>>& table, Handle h, Body body) {
  auto obj = co_await table.get(h);
  if (!obj) co_return Reply::error(invalid_handle());
  auto guard = co_await obj->lock.lock();
  if (obj->broken) {
    guard.unlock();
    co_await table.remove(h);
    co_return Reply::error(invalid_handle());
  }
  try {
    co_return body(obj->value);
  } catch (const std::exception& e) {
    obj->broken = true;
    co_return Reply::error(std::string("internal error: ") + e.what());
  }
}

}  // namespace lw::zip
