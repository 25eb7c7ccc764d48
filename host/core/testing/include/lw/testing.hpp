// Calls a service's commands directly, without a window or a page, for the
// services' own native tests.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lw/paths.hpp"
#include "lw/plugin.hpp"

namespace lw::testing {

// The system's folders as folders of a test root: <root>/data, <root>/home,
// <root>/config, ... (the data folder serves as the local one too, as on
// Linux).
inline KnownFolderLookup folders_under(std::string root) {
  return [root = std::move(root)](BaseDirectory f) -> std::optional<std::string> {
    using K = BaseDirectory;
    switch (f) {
      case K::Audio: return root + "/home/Music";
      case K::Cache: return root + "/cache";
      case K::Config: return root + "/config";
      case K::Data:
      case K::LocalData: return root + "/data";
      case K::Document: return root + "/home/Documents";
      case K::Download: return root + "/home/Downloads";
      case K::Picture: return root + "/home/Pictures";
      case K::Public: return root + "/home/Public";
      case K::Video: return root + "/home/Videos";
      case K::Temp: return root + "/tmp";
      case K::Desktop: return root + "/home/Desktop";
      case K::Font: return root + "/data/fonts";
      case K::Home: return root + "/home";
      case K::Runtime: return root + "/runtime";
      case K::Template: return root + "/home/Templates";
      // The program's own folders are the resolver's.
      default: return std::nullopt;
    }
  };
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lw-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Folders under one temporary root for the whole test program, for an App
// built by a test.
inline KnownFolderLookup temp_folders() {
  static TempDir root;
  return folders_under(root.path());
}

// An application handle with no main loop: post_main runs the function at
// once, serialised by a lock; emitted events are recorded; native listeners
// are kept and called by fire(). Its base directories lie under a temporary
// root of its own (see folders_under), which goes with it; no folder is
// created until a service creates it.
class TestApp : public AppHandle {
 public:
  explicit TestApp(std::vector<std::string> args = {"ladlewise"}, std::string identifier = "com.ladlewise.desktop")
      : args_(std::move(args)), identifier_(std::move(identifier)), folders_(folders_under(root_.path())) {}

  void post_main(std::function<void()> fn) override {
    std::lock_guard lock(main_);
    fn();
  }
  void emit(const std::string& event, const Json& payload) override {
    {
      std::lock_guard lock(events_mutex_);
      events.emplace_back(event, payload);
    }
    channel_sent_.notify_all();
  }
  // Waits until done(the events emitted so far) holds; false on time-out.
  bool wait_events(const std::function<bool(const std::vector<std::pair<std::string, Json>>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(events_mutex_);
    return channel_sent_.wait_for(lock, timeout, [&] { return done(events); });
  }
  uint32_t listen_native(const std::string& event, std::function<void(const std::string&)> fn) override {
    std::lock_guard lock(events_mutex_);
    uint32_t id = next_listener_++;
    listeners_[event].emplace(id, std::move(fn));
    return id;
  }
  void unlisten_native(const std::string& event, uint32_t id) override {
    std::lock_guard lock(events_mutex_);
    if (auto it = listeners_.find(event); it != listeners_.end()) it->second.erase(id);
  }
  const std::vector<std::string>& process_args() const override { return args_; }
  const std::string& identifier() const override { return identifier_; }
  Result<std::string> resolve_directory(BaseDirectory dir) const override {
    // A program path of its own, so Resource lies under the root too.
    return resolve_base_directory(dir, identifier_, folders_, root_.path() + "/bin/ladlewise");
  }

  // Calls every native listener of the event with the payload's JSON text,
  // as an emit from a page would; answers how many there were.
  size_t fire(const std::string& event, const Json& payload) {
    std::vector<std::function<void(const std::string&)>> fns;
    {
      std::lock_guard lock(events_mutex_);
      if (auto it = listeners_.find(event); it != listeners_.end())
        for (auto& [id, fn] : it->second) fns.push_back(fn);
    }
    const std::string text = payload.dump();
    for (auto& fn : fns) fn(text);
    return fns.size();
  }
  // How many native listeners the event has.
  size_t listeners(const std::string& event) {
    std::lock_guard lock(events_mutex_);
    auto it = listeners_.find(event);
    return it == listeners_.end() ? 0 : it->second.size();
  }

  // The temporary root of the base directories.
  const std::string& root() const { return root_.path(); }
  void send_channel(const std::string&, uint32_t channel, const Json& message) override {
    {
      std::lock_guard lock(events_mutex_);
      channels[channel].push_back(message);
    }
    channel_sent_.notify_all();
  }

  // Waits until done(messages of that channel) holds; false on time-out.
  bool wait_channel(uint32_t channel, const std::function<bool(const std::vector<Json>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(events_mutex_);
    return channel_sent_.wait_for(lock, timeout, [&] { return done(channels[channel]); });
  }
  std::vector<Json> channel_messages(uint32_t channel) {
    std::lock_guard lock(events_mutex_);
    return channels[channel];
  }

  std::vector<std::pair<std::string, Json>> events;
  std::map<uint32_t, std::vector<Json>> channels;

 private:
  std::recursive_mutex main_;
  std::mutex events_mutex_;
  std::condition_variable channel_sent_;
  std::vector<std::string> args_;
  std::string identifier_;
  TempDir root_;
  KnownFolderLookup folders_;
  uint32_t next_listener_ = 1;
  std::map<std::string, std::map<uint32_t, std::function<void(const std::string&)>>> listeners_;
};

// Invokes one command and waits for its answer. An unknown command answers
// the dispatch's refusal text.
inline Reply call(const Plugin& plugin, AppHandle& app, const std::string& command, Json args = Json::object(),
                  std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto fut = promise->get_future();
  Invocation inv(
      command, std::make_shared<const Json>(std::move(args)), [promise](Reply r) { promise->set_value(std::move(r)); },
      &app);
  if (!plugin.command_handler(inv)) return Reply::error("Command " + command + " not found");
  if (fut.wait_for(timeout) != std::future_status::ready) return Reply::error("test: no answer in time");
  return fut.get();
}

// The answer's JSON value (null for an error).
inline Json value(const Reply& r) { return r.ok ? Json::parse(r.value_text()) : Json(); }

}  // namespace lw::testing
