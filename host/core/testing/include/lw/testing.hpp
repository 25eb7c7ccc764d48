// Calls a service's commands directly, without a window or a page, for the
// services' own native tests.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "lw/plugin.hpp"

namespace lw::testing {

// An application handle with no main loop: post_main runs the function at
// once, serialised by a lock; emitted events are recorded.
class TestApp : public AppHandle {
 public:
  explicit TestApp(std::vector<std::string> args = {"ladlewise"}, std::string identifier = "com.ladlewise.desktop")
      : args_(std::move(args)), identifier_(std::move(identifier)) {}

  void post_main(std::function<void()> fn) override {
    std::lock_guard lock(main_);
    fn();
  }
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(events_mutex_);
    events.emplace_back(event, payload);
  }
  uint32_t listen_native(const std::string&, std::function<void(const std::string&)>) override { return 0; }
  void unlisten_native(const std::string&, uint32_t) override {}
  const std::vector<std::string>& process_args() const override { return args_; }
  const std::string& identifier() const override { return identifier_; }

  std::vector<std::pair<std::string, Json>> events;

 private:
  std::recursive_mutex main_;
  std::mutex events_mutex_;
  std::vector<std::string> args_;
  std::string identifier_;
};

// Invokes one command and waits for its answer. An unknown command answers
// the dispatch's refusal text.
inline Reply call(const Plugin& plugin, AppHandle& app, const std::string& command, Json args = Json::object(),
                  std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto fut = promise->get_future();
  Invocation inv(command, std::make_shared<const Json>(std::move(args)),
                 [promise](Reply r) { promise->set_value(std::move(r)); }, &app);
  if (!plugin.command_handler(inv)) return Reply::error("Command " + command + " not found");
  if (fut.wait_for(timeout) != std::future_status::ready) return Reply::error("test: no answer in time");
  return fut.get();
}

// The answer's JSON value (null for an error).
inline Json value(const Reply& r) { return r.ok ? Json::parse(r.text) : Json(); }

}  // namespace lw::testing
