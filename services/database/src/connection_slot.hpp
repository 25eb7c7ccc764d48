// The single connection of one open database. Requests take it in the order
// in which they ask, wait for it a limited time, and fail once the database
// is closed. Waiting suspends the task; no worker thread blocks.
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>

#include "connection.hpp"
#include "lw/async/posted_handler.hpp"
#include "lw/result.hpp"

namespace lw::database {

inline constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr const char* kPoolClosed = "attempted to acquire a connection on a closed pool";

class ConnectionSlot {
  enum class Outcome { Granted, TimedOut, Closed };

  struct Waiter {
    PostedHandler<Outcome> handler;
    std::unique_ptr<asio::steady_timer> timer;
    bool done = false;
  };

  // Shared with pending timers, which may fire after the slot is gone.
  struct Inner : std::enable_shared_from_this<Inner> {
    std::mutex m;
    bool busy = false;
    bool closed = false;
    std::unique_ptr<Connection> conn;
    std::list<std::shared_ptr<Waiter>> queue;

    // Hands the connection to the next live waiter, if any.
    void release() {
      std::shared_ptr<Waiter> next;
      std::unique_ptr<Connection> dead;
      {
        std::lock_guard lk(m);
        while (!queue.empty() && !next) {
          auto w = std::move(queue.front());
          queue.pop_front();
          if (!w->done) next = std::move(w);
        }
        if (next) {
          next->done = true;
          next->timer->cancel();
        } else {
          busy = false;
          if (closed) dead = std::move(conn);
        }
      }
      if (next) next->handler.post(Outcome::Granted);
    }
  };

 public:
  class Lease {
   public:
    explicit Lease(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (inner_) inner_->release();
    }
    Connection& operator*() const { return *inner_->conn; }
    Connection* operator->() const { return inner_->conn.get(); }

   private:
    std::shared_ptr<Inner> inner_;
  };

  explicit ConnectionSlot(std::unique_ptr<Connection> conn) : inner_(std::make_shared<Inner>()) {
    inner_->conn = std::move(conn);
  }
  ~ConnectionSlot() { close(); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  asio::awaitable<Result<Lease>> acquire(std::chrono::steady_clock::duration wait) {
    auto inner = inner_;
    // The initiation captures only plain values: GCC 12 may destroy a
    // temporary of a co_await expression twice.
    Inner* raw = inner.get();
    Outcome outcome = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
        [raw, wait](auto handler) {
          auto inner = raw->shared_from_this();
          auto ex = asio::get_associated_executor(handler);
          std::unique_lock lk(inner->m);
          if (inner->closed || (!inner->busy && inner->queue.empty())) {
            const Outcome now = inner->closed ? Outcome::Closed : Outcome::Granted;
            if (now == Outcome::Granted) inner->busy = true;
            lk.unlock();
            PostedHandler<Outcome>(std::move(handler)).post(now);
            return;
          }
          auto w = std::make_shared<Waiter>();
          w->handler = PostedHandler<Outcome>(std::move(handler));
          w->timer = std::make_unique<asio::steady_timer>(ex, wait);
          inner->queue.push_back(w);
          w->timer->async_wait([inner, w](const asio::error_code& ec) {
            if (ec) return;
            {
              std::lock_guard lk(inner->m);
              if (w->done) return;
              w->done = true;
              inner->queue.remove(w);
            }
            w->handler.post(Outcome::TimedOut);
          });
        },
        asio::use_awaitable);
    switch (outcome) {
      case Outcome::Granted: co_return Lease(inner);
      case Outcome::TimedOut: co_return Error{kPoolTimedOut};
      case Outcome::Closed: break;
    }
    co_return Error{kPoolClosed};
  }

  // How many requests wait for the connection now.
  size_t waiting() const {
    std::lock_guard lk(inner_->m);
    size_t n = 0;
    for (auto& w : inner_->queue) n += w->done ? 0 : 1;
    return n;
  }

  // No request gets the connection after this; those waiting fail. The
  // connection is closed now when idle, else when its user gives it back.
  void close() {
    std::list<std::shared_ptr<Waiter>> waiting;
    std::unique_ptr<Connection> dead;
    {
      std::lock_guard lk(inner_->m);
      inner_->closed = true;
      waiting.swap(inner_->queue);
      for (auto& w : waiting) {
        if (w->done) continue;
        w->done = true;
        w->timer->cancel();
      }
      if (!inner_->busy) dead = std::move(inner_->conn);
    }
    for (auto& w : waiting)
      if (w->handler) w->handler.post(Outcome::Closed);
  }

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace lw::database
