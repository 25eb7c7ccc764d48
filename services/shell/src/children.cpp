#include "children.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <latch>
#include <thread>

#include "lw/runtime.hpp"

namespace lw::shell {

namespace {

constexpr size_t kReadBuffer = 8192;

struct CommandEvent {
  enum class Kind { Stderr, Stdout, Error, Terminated, End };
  Kind kind = Kind::End;
  std::string data;  // the line's bytes, or the error's text
  platform::ExitStatus status;
};

// Room for one event: a sender blocks while it holds an unread one, which
// paces the readers to the forwarding.
using EventChannel = asio::experimental::concurrent_channel<void(asio::error_code, CommandEvent)>;

// From a thread outside the runtime; a receiver that is gone drops the event.
void send(EventChannel& ch, CommandEvent ev) {
  try {
    ch.async_send(asio::error_code{}, std::move(ev), asio::use_future).get();
  } catch (const std::exception&) {
  }
}

// Lines keep their terminator: a line feed ends one, and a carriage return
// does when no line feed is buffered.
void read_lines(platform::PipeEnd pipe, CommandEvent::Kind kind, EventChannel& ch) {
  std::string buf(kReadBuffer, '\0');
  size_t pos = 0, end = 0;
  for (;;) {
    std::string line;
    for (;;) {
      if (pos == end) {
        auto n = pipe.read(buf.data(), buf.size());
        if (!n) {
          if (!line.empty()) send(ch, CommandEvent{kind, std::move(line), {}});
          // A failing pipe is reported once and read no more.
          send(ch, CommandEvent{CommandEvent::Kind::Error, n.error().message, {}});
          return;
        }
        if (*n == 0) break;
        pos = 0;
        end = *n;
      }
      std::string_view ready(buf.data() + pos, end - pos);
      size_t cut = ready.find('\n');
      if (cut == std::string_view::npos) cut = ready.find('\r');
      if (cut != std::string_view::npos) {
        line.append(ready.substr(0, cut + 1));
        pos += cut + 1;
        break;
      }
      line.append(ready);
      pos = end;
    }
    if (line.empty()) return;
    send(ch, CommandEvent{kind, std::move(line), {}});
  }
}

Json bytes_json(const std::string& bytes) {
  Json a = Json::array();
  for (unsigned char b : bytes) a.push_back(b);
  return a;
}

Json page_event(const CommandEvent& ev, const Decoding& decoding) {
  auto make = [](const char* name, Json payload) { return Json{{"event", name}, {"payload", std::move(payload)}}; };
  switch (ev.kind) {
    case CommandEvent::Kind::Error: return make("Error", ev.data);
    case CommandEvent::Kind::Terminated: {
      // As Linux reports them: an exit code, or the signal that ended it.
      auto n = [](const std::optional<int>& v) { return v ? Json(*v) : Json(); };
      return make("Terminated", Json{{"code", n(ev.status.code)}, {"signal", n(ev.status.signal)}});
    }
    default: break;
  }
  const char* name = ev.kind == CommandEvent::Kind::Stdout ? "Stdout" : "Stderr";
  if (decoding.raw) return make(name, bytes_json(ev.data));
  if (decoding.charset) return make(name, decoding.charset->decode(ev.data));
  if (auto bad = utf8_error(ev.data)) return make("Error", *bad);
  return make(name, ev.data);
}

asio::awaitable<void> forward(std::shared_ptr<EventChannel> ch, Decoding decoding, EventTarget target,
                              std::shared_ptr<ChildTable> table, uint32_t pid,
                              std::shared_ptr<platform::ChildProcess> process) {
  for (;;) {
    CommandEvent ev;
    try {
      ev = co_await ch->async_receive(asio::use_awaitable);
    } catch (const std::exception&) {
      co_return;
    }
    if (ev.kind == CommandEvent::Kind::End) co_return;
    if (ev.kind == CommandEvent::Kind::Terminated) {
      std::lock_guard lock(table->mutex);
      // Only this child's entry: a later child may have the same number by now.
      auto it = table->children.find(pid);
      if (it != table->children.end() && it->second.process == process) table->children.erase(it);
    }
    target.app->send_channel(target.window_label, target.channel, page_event(ev, decoding));
  }
}

}  // namespace

Result<void> CommandChild::kill() {
  auto r = process->kill();
  stdin_write.close();
  return r;
}

Result<uint32_t> start_child(const platform::SpawnOptions& command, Decoding decoding, EventTarget target,
                             std::shared_ptr<ChildTable> table) {
  auto spawned = platform::spawn_piped(command);
  if (!spawned) return std::move(spawned).error();
  auto process = spawned->process;
  const auto pid = static_cast<uint32_t>(process->pid());

  auto ch = std::make_shared<EventChannel>(runtime::executor(), 1);
  // Both readers count down when their stream has ended; the waiter reports
  // the end only after that, so it comes after every line.
  auto readers = std::make_shared<std::latch>(2);
  std::thread([ch, readers, pipe = std::move(spawned->stdout_read)]() mutable {
    read_lines(std::move(pipe), CommandEvent::Kind::Stdout, *ch);
    readers->count_down();
  }).detach();
  std::thread([ch, readers, pipe = std::move(spawned->stderr_read)]() mutable {
    read_lines(std::move(pipe), CommandEvent::Kind::Stderr, *ch);
    readers->count_down();
  }).detach();
  std::thread([ch, readers, process] {
    auto status = process->wait();
    readers->wait();
    // Reaped only now: until its output has ended (a grandchild may hold
    // it), a kill still reaches the child's group by its number.
    if (status) process->reap();
    if (status) {
      send(*ch, CommandEvent{CommandEvent::Kind::Terminated, {}, *status});
    } else {
      send(*ch, CommandEvent{CommandEvent::Kind::Error, status.error().message, {}});
    }
    send(*ch, CommandEvent{});
  }).detach();

  {
    std::lock_guard lock(table->mutex);
    table->children.insert_or_assign(pid, CommandChild{process, std::move(spawned->stdin_write)});
  }
  asio::co_spawn(runtime::executor(), forward(ch, std::move(decoding), target, table, pid, process), asio::detached);
  return pid;
}

}  // namespace lw::shell
