// A move-only, type-erased completion handler that is always resumed through
// its own executor, never inline on the thread that completes it. The async
// locks keep their waiters as these, so a release never runs a waiter's code
// while the lock's own mutex is held.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <asio/system_executor.hpp>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace lw {

template <class... Args>
class PostedHandler {
 public:
  PostedHandler() = default;

  template <class Handler, class = std::enable_if_t<!std::is_same_v<std::decay_t<Handler>, PostedHandler>>>
  explicit PostedHandler(Handler&& h)
      : impl_(std::make_unique<Impl<std::decay_t<Handler>>>(std::forward<Handler>(h))) {}

  explicit operator bool() const { return impl_ != nullptr; }

  // Queues the handler on its executor with these arguments; the handler is
  // consumed.
  void post(Args... args) {
    auto impl = std::move(impl_);
    impl->post(std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post(Args... args) = 0;
  };

  template <class Handler>
  struct Impl final : Base {
    explicit Impl(Handler&& h) : handler(std::move(h)) {}
    explicit Impl(const Handler& h) : handler(h) {}
    void post(Args... args) override {
      auto ex = asio::get_associated_executor(handler, asio::system_executor());
      asio::post(ex, [h = std::move(handler), tup = std::make_tuple(std::move(args)...)]() mutable {
        std::apply([&h](auto&&... a) { std::move(h)(std::move(a)...); }, std::move(tup));
      });
    }
    Handler handler;
  };

  std::unique_ptr<Base> impl_;
};

}  // namespace lw
