// An App with a host that queues posted work and records page events, and a
// synchronous dispatch for inline commands.
#pragma once

#include <deque>
#include <future>
#include <mutex>

#include "lw/app.hpp"
#include "lw/testing.hpp"

namespace lw::test {

constexpr const char* kPageUrl = "ladlewise://localhost/index.html";

struct Delivery {
  std::string window;
  uint32_t handler;
  Json event;
};

class FakeHost : public HostPort {
 public:
  void post_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  void deliver_event(const std::string& window, uint32_t handler, const std::string& event_json) override {
    deliveries.push_back(Delivery{window, handler, Json::parse(event_json)});
  }
  // Runs what was posted so far, on the calling (main) thread.
  void pump() {
    std::deque<std::function<void()>> q;
    {
      std::lock_guard lock(mutex_);
      q.swap(queue_);
    }
    for (auto& fn : q) fn();
  }
  std::vector<Delivery> deliveries;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

inline Config test_config() {
  Config c;
  c.version = "0.1.0-alpha";
  c.identifier = "com.ladlewise.desktop";
  c.origin = "ladlewise://localhost";
  return c;
}

// Dispatches and waits for the answer (inline commands answer at once).
inline Reply dispatch(App& app, const std::string& command, Json args = Json::object(),
                      const std::string& url = kPageUrl) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto fut = promise->get_future();
  app.dispatch(Request{"main", url, command, std::make_shared<const Json>(std::move(args)),
                       [promise](Reply r) { promise->set_value(std::move(r)); }});
  if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Reply::error("no answer");
  return fut.get();
}

}  // namespace lw::test
