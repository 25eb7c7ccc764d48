#include "lw/headless.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <deque>
#include <mutex>
#include <thread>

#include "lw/bytes.hpp"
#include "lw/envelope.hpp"
#include "lw/fd.hpp"
#include "lw/json_text.hpp"
#include "lw/platform/folders.hpp"
#include "lw/streams.hpp"

namespace lw {

namespace {

constexpr const char* kPageUrl = "/index.html";

// One writer for protocol lines, so each line goes out whole.
class ProtocolOut {
 public:
  explicit ProtocolOut(int fd) : fd_(fd) {}
  void line(std::string text) {
    text.push_back('\n');
    std::lock_guard lock(mutex_);
    // A reader that went away gets nothing more; the end of input follows.
    (void)write_all(fd_, text);
  }

 private:
  int fd_;
  std::mutex mutex_;
};

class Host : public HostPort {
 public:
  explicit Host(ProtocolOut& out) : out_(out) {}

  void post_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    ready_.notify_one();
  }

  void deliver_event(const std::string&, uint32_t handler, const std::string& event_json) override {
    out_.line(event_text(handler, event_json));
  }

  // Runs posted work on the calling thread until stop() is posted.
  void run() {
    while (!stopped_) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  void stop() { stopped_ = true; }

 private:
  ProtocolOut& out_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;  // main thread only
};

// Answers one request. `body` holds the bytes announced before it; `refused`
// says why announced bytes were not kept.
void handle_request(App& app, ProtocolOut& out, PageRequest req, std::string_view line,
                    std::shared_ptr<std::string> body, std::optional<std::string> refused) {
  // Whenever the id was read, the request gets an answer, also when the
  // rest of the line does not parse.
  if (!req.id) {
    std::string note = "headless: ignoring a line that is not a request: " + std::string(line.substr(0, 200)) + "\n";
    (void)write_all(STDERR_FILENO, note);
    return;
  }
  std::string id = json_text(*req.id);
  auto respond = [&out, id](Reply r) { out.line(answer_text(std::move(r), id)); };
  if (req.error || refused) {
    respond(Reply::error(req.error ? *req.error : *refused));
    return;
  }
  if (req.parts.is_null() != (body == nullptr)) {
    respond(Reply::error(body ? "headless: bytes came before a request without byte parts"
                              : "headless: a request with byte parts needs a \"bytes n\" line before it"));
    return;
  }
  if (body) {
    if (auto r = attach_byte_parts(req.args, req.parts, *body); !r) {
      respond(Reply::error(r.error()));
      return;
    }
    body.reset();  // the arguments hold their own copy
  }
  auto shared = std::make_shared<const Json>(std::move(req.args));
  app.dispatch(
      Request{"main", app.config().origin + kPageUrl, std::move(req.command), std::move(shared), std::move(respond)});
}

void handle_line(App& app, ProtocolOut& out, const std::string& line, std::shared_ptr<std::string> body,
                 std::optional<std::string> refused) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  handle_request(app, out, read_request(line), line, std::move(body), std::move(refused));
}

// A line "bytes <n>" announces n raw bytes right after its line end, the
// byte parts of the request line that follows them.
std::optional<size_t> announced_bytes(std::string_view line) {
  constexpr std::string_view kHead = "bytes ";
  if (!line.starts_with(kHead) || line.size() == kHead.size() || line.size() > kHead.size() + 15) return std::nullopt;
  size_t n = 0;
  for (char c : line.substr(kHead.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// Keeps the original standard output for the protocol and points fd 1 where
// services' output may go without breaking a protocol line.
int take_protocol_fd() {
  int proto = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (proto < 0) return -1;
  int target = STDERR_FILENO;
  const char* path = std::getenv("LW_HEADLESS_STDOUT");
  if (path != nullptr && *path != '\0') {
    target = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (target < 0) {
      std::fprintf(stderr, "headless: cannot open LW_HEADLESS_STDOUT %s: %s\n", path, std::strerror(errno));
      return -1;
    }
  }
  dup2(target, STDOUT_FILENO);
  if (target != STDERR_FILENO) close(target);
  return proto;
}

}  // namespace

int run_headless(int argc, char** argv, Config config, const std::function<void(App&)>& register_services) {
  prepare_standard_streams();
  int proto = take_protocol_fd();
  if (proto < 0) return 101;
  ProtocolOut out(proto);
  Host host(out);

  App app(std::move(config), std::vector<std::string>(argv, argv + argc), platform::known_folder,
          platform::executable_path());
  app.set_host(&host);
  register_services(app);
  if (auto r = app.setup(); !r) {
    std::string note = "error while running the application: " + r.error().message + "\n";
    (void)write_all(STDERR_FILENO, note);
    return 101;
  }

  // Never joined: the process ends while it waits for input.
  std::thread([&app, &out, &host] {
    std::string pending;
    size_t scan = 0;                     // where the search for a line end resumes
    std::shared_ptr<std::string> body;   // the bytes announced for the next request
    std::optional<std::string> refused;  // why they are not kept (too many)
    size_t raw_left = 0;                 // of them, still to come
    // A line longer than a request may be is not kept: its head (for the
    // id) and its length, until its end comes.
    std::optional<std::string> long_head;
    uint64_t long_size = 0;
    auto post = [&](PageRequest req, std::string line) {
      host.post_main([&app, &out, req = std::move(req), line = std::move(line), body = std::move(body),
                      refused = std::move(refused)]() mutable {
        handle_request(app, out, std::move(req), line, std::move(body), std::move(refused));
      });
      body.reset();
      refused.reset();
    };
    char buf[65536];
    for (;;) {
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t from = 0;
      for (;;) {
        if (raw_left > 0) {
          const size_t take = std::min(raw_left, pending.size() - from);
          if (body) body->append(pending, from, take);
          from += take;
          raw_left -= take;
          if (raw_left > 0) break;
          scan = from;
        }
        const size_t nl = pending.find('\n', std::max(scan, from));
        if (nl == std::string::npos) {
          if (!long_head && pending.size() - from > kMaxRequestSize) long_head = pending.substr(from, 256);
          if (long_head) {
            long_size += pending.size() - from;
            from = pending.size();
          }
          scan = pending.size();
          break;
        }
        if (long_head) {
          long_size += nl - from;
          from = scan = nl + 1;
          post(oversized_request(*long_head, long_size), *long_head);
          long_head.reset();
          long_size = 0;
          continue;
        }
        std::string line = pending.substr(from, nl - from);
        from = scan = nl + 1;
        if (auto size = announced_bytes(line)) {
          refused = request_size_refusal(*size);
          body = refused ? nullptr : std::make_shared<std::string>();
          if (body) body->reserve(*size);
          raw_left = *size;
          continue;
        }
        host.post_main([&app, &out, line = std::move(line), body = std::move(body), refused = std::move(refused)] {
          handle_line(app, out, line, body, refused);
        });
        body.reset();
        refused.reset();
      }
      pending.erase(0, from);
      scan -= from;
    }
    // Bytes cut short by the end of input make no request.
    if (long_head && raw_left == 0) post(oversized_request(*long_head, long_size + pending.size()), *long_head);
    host.post_main([&app, &out, &host, last = long_head ? std::string() : std::move(pending), body = std::move(body),
                    refused = std::move(refused), whole = raw_left == 0] {
      if (whole) handle_line(app, out, last, body, refused);
      // The last window closed.
      app.deliver_event(AppEvent{AppEvent::Kind::Exit, "", {}});
      host.stop();
    });
  }).detach();

  host.run();
  // Tasks may still be running on the runtime; end without tearing down
  // what they use.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace lw
