// What the zip tests share: the fixtures' contents, files, and other tools
// run with an argument vector.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lw/testing.hpp"

extern char** environ;

namespace lw::zip::testing {

inline std::string fixture(const std::string& name) { return std::string(LW_ZIP_FIXTURES) + "/" + name; }

// The text the fixtures' numbers.txt holds: `seq 1 700`.
inline std::string numbers_text() {
  std::string s;
  for (int i = 1; i <= 700; ++i) s += std::to_string(i) + "\n";
  return s;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

struct Run {
  int status = -1;  // exit code, -1 when it did not run or was killed
  std::string out;  // standard output and error together
};

inline Run run(const std::vector<std::string>& argv) {
  Run result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (rc != 0) return result;
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) result.status = WEXITSTATUS(st);
  return result;
}

// Raw deflate, as a zip entry holds it.
inline std::string deflated(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An archive of one entry "entry.db" holding `data` as `method` stores it,
// whose headers declare `declared` bytes (in zip64 fields from 4 GiB on):
// what a tool that lies about sizes writes.
inline std::string crafted_zip(uint16_t method, const std::string& data, uint64_t declared, uint32_t crc) {
  auto p16 = [](std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto p32 = [&](std::string& s, uint32_t v) {
    p16(s, v & 0xFFFF);
    p16(s, v >> 16);
  };
  const std::string name = "entry.db";
  const bool big = declared >= 0xFFFFFFFF;
  const uint32_t size32 = big ? 0xFFFFFFFF : static_cast<uint32_t>(declared);
  const auto stored = static_cast<uint32_t>(data.size());
  std::string z;
  for (uint32_t v : {0x04034b50u, 45u, uint32_t{method}}) p32(z, v);  // flags and time 0
  p16(z, 0x21);                                                       // 1980-01-01
  for (uint32_t v : {crc, stored, size32}) p32(z, v);
  p16(z, static_cast<uint32_t>(name.size()));
  p16(z, 0);
  z += name + data;
  std::string cd;
  for (uint32_t v :
       {0x02014b50u, ((3u << 8) | 45u) | (45u << 16), 0u | (uint32_t{method} << 16), 0x21u << 16, crc, stored, size32})
    p32(cd, v);
  p16(cd, static_cast<uint32_t>(name.size()));
  p16(cd, big ? 12 : 0);
  for (int i = 0; i < 3; ++i) p16(cd, 0);  // comment, disk, internal attributes
  p32(cd, 0);                              // external attributes
  p32(cd, 0);                              // local header offset
  cd += name;
  if (big) {
    p16(cd, 1);
    p16(cd, 8);
    p32(cd, static_cast<uint32_t>(declared));
    p32(cd, static_cast<uint32_t>(declared >> 32));
  }
  const auto cd_offset = static_cast<uint32_t>(z.size());
  z += cd;
  for (uint32_t v : {0x06054b50u, 0u, 1u | (1u << 16), static_cast<uint32_t>(cd.size()), cd_offset}) p32(z, v);
  p16(z, 0);
  return z;
}

inline uint32_t crc_of(const std::string& data) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// While it lives, no file of this process grows past `bytes`: writes fail
// as on a full disk (with "File too large").
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    const rlimit lower{bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
};

// A fresh temporary folder, removed with the object; dir / "name" is a
// path inside it.
class TempDir : public lw::testing::TempDir {
 public:
  std::string operator/(const std::string& name) const { return path() + "/" + name; }
};

}  // namespace lw::zip::testing
