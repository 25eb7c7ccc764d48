// The loopback HTTP server of the download tests (loopback_server.mjs) as a
// child process, and a plain GET to it for its control paths.
#pragma once

#include "curl_library.hpp"
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "lw/json.hpp"

extern char** environ;

namespace lw::download::test {

// Byte i of every /data answer of the server.
inline uint8_t byte_at(uint64_t i) { return static_cast<uint8_t>((static_cast<uint32_t>(i) * 2654435761u) >> 13); }

// Bytes from index from up to size, e.g. expected_body(1000000, 990) holds bytes 990 to 999999;
// each byte depends only on its index, so any slice matches the full body at the same positions.
inline std::string expected_body(uint64_t size, uint64_t from = 0) {
  std::string out(size - from, '\0');
  for (uint64_t i = from; i < size; ++i) out[i - from] = static_cast<char>(byte_at(i));
  return out;
}

class LoopbackServer {
 public:
  // Starts node with the server script, reads the first line of its stdout as JSON holding the
  // port, and keeps only the write end of its stdin.
  LoopbackServer() {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the in pipe as its stdin and writes its stdout into out; the parent's ends
    // are closed in the child.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char node[] = "node";
    char script[] = LW_LOOPBACK_SERVER;
    char* argv[] = {node, script, nullptr};
    const int err = posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so reading out ends if the child exits, and stdin_ is
    // the only writer of the child's stdin.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    if (err != 0) throw std::runtime_error("cannot start node for the loopback server");
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    port_ = Json::parse(line, nullptr, false).value("port", 0);
    // A port of 0 means the first line held no port.
    if (port_ == 0) throw std::runtime_error("the loopback server did not start: " + line);
  }
  ~LoopbackServer() {
    // Closing stdin_ gives the child end of file on its stdin; waitpid then reaps it.
    close(stdin_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

  // The body of a GET to the server.
  std::string get(const std::string& path) const {
    std::string body;
    const Result<CurlLibrary>& loaded = curl_library();
    if (!loaded) throw std::runtime_error(loaded.error().message);
    const CurlLibrary& lib = *loaded;
    CURL* c = lib.easy_init();
    lib.easy_setopt(c, CURLOPT_URL, url(path).c_str());
    // Control requests go to the server directly, never through a proxy.
    lib.easy_setopt(c, CURLOPT_NOPROXY, "*");
    lib.easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t, size_t n, void* u) -> size_t {
          static_cast<std::string*>(u)->append(d, n);
          return n;
        });
    lib.easy_setopt(c, CURLOPT_WRITEDATA, &body);
    lib.easy_perform(c);
    lib.easy_cleanup(c);
    return body;
  }

  // The Range headers of the requests since the last call, in order ("" for
  // none), of the paths that begin with prefix.
  std::vector<std::string> ranges(const std::string& prefix = "/data/") const {
    std::vector<std::string> out;
    // Each read of /log returns the requests since the previous read, which is why SetUp calls
    // ranges() to start afresh.
    for (const auto& r : Json::parse(get("/log"))) {
      if (r["path"].get<std::string>().rfind(prefix, 0) != 0) continue;
      // A null range in the log means the request had no Range header.
      out.push_back(r["range"].is_null() ? "" : r["range"].get<std::string>());
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace lw::download::test
