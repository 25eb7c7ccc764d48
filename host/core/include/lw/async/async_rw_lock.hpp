// Asynchronous reader-writer lock for tasks on the runtime. Waiters are served
// strictly in arrival order: a waiting writer holds back every reader that
// comes after it, so writers cannot starve. A task that has to wait suspends
// (its continuation is posted to its executor when the lock is granted); no
// worker thread is ever blocked.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "lw/async/posted_handler.hpp"

namespace lw {

class AsyncRwLock {
 public:
  // At most this many readers hold the lock at once; a writer takes all.
  static constexpr uint32_t kMaxReaders = (1u << 29) - 1;

  // Holds the lock until destroyed or unlocked; movable.
  template <bool Write>
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncRwLock* l) : lock_(l) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        lock_ = std::exchange(o.lock_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (lock_) std::exchange(lock_, nullptr)->release(Write);
    }

   private:
    AsyncRwLock* lock_ = nullptr;
  };
  using ReadGuard = Guard<false>;
  using WriteGuard = Guard<true>;

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  asio::awaitable<ReadGuard> read() {
    if (!try_acquire(false)) co_await wait(false);
    co_return ReadGuard(this);
  }

  asio::awaitable<WriteGuard> write() {
    if (!try_acquire(true)) co_await wait(true);
    co_return WriteGuard(this);
  }

  // Without waiting; fails also when others are already waiting, so a
  // try never jumps the queue.
  std::optional<ReadGuard> try_read() {
    if (!try_acquire(false)) return std::nullopt;
    return ReadGuard(this);
  }
  std::optional<WriteGuard> try_write() {
    if (!try_acquire(true)) return std::nullopt;
    return WriteGuard(this);
  }

  // How many wait for the lock now.
  size_t waiting() {
    std::lock_guard lk(m_);
    return queue_.size();
  }

 private:
  struct Waiter {
    bool write;
    PostedHandler<> handler;
  };

  bool admissible_locked(bool write) const {
    return write ? (readers_ == 0 && !writer_) : (!writer_ && readers_ < kMaxReaders);
  }

  void take_locked(bool write) {
    if (write)
      writer_ = true;
    else
      ++readers_;
  }

  bool try_acquire(bool write) {
    std::lock_guard lk(m_);
    if (!queue_.empty() || !admissible_locked(write)) return false;
    take_locked(write);
    return true;
  }

  asio::awaitable<void> wait(bool write) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, write](auto handler) {
          std::unique_lock lk(m_);
          if (queue_.empty() && admissible_locked(write)) {
            take_locked(write);
            lk.unlock();
            PostedHandler<>(std::move(handler)).post();
            return;
          }
          queue_.push_back(Waiter{write, PostedHandler<>(std::move(handler))});
        },
        asio::use_awaitable);
  }

  // Hands the lock to the waiters at the front, in order, as far as they
  // can hold it together.
  std::vector<PostedHandler<>> grant_locked() {
    std::vector<PostedHandler<>> granted;
    while (!queue_.empty() && admissible_locked(queue_.front().write)) {
      take_locked(queue_.front().write);
      granted.push_back(std::move(queue_.front().handler));
      queue_.pop_front();
    }
    return granted;
  }

  void release(bool write) {
    std::vector<PostedHandler<>> granted;
    {
      std::lock_guard lk(m_);
      if (write)
        writer_ = false;
      else
        --readers_;
      granted = grant_locked();
    }
    for (auto& h : granted) h.post();
  }

  std::mutex m_;
  uint32_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> queue_;
};

// Asynchronous mutual-exclusion lock with the same arrival-order service.
class AsyncMutex {
 public:
  using Guard = AsyncRwLock::WriteGuard;
  asio::awaitable<Guard> lock() { return lock_.write(); }
  std::optional<Guard> try_lock() { return lock_.try_write(); }
  size_t waiting() { return lock_.waiting(); }

 private:
  AsyncRwLock lock_;
};

}  // namespace lw
