// Files, child programs and a known picture for the image tests.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lw/testing.hpp"
#include "picture.hpp"

extern char** environ;

namespace lw::image::testing {

// A file's path in a temporary folder.
inline std::string operator/(const lw::testing::TempDir& dir, const std::string& name) {
  return dir.path() + "/" + name;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a program by its argument vector; answers its exit status.
inline int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Smooth gradients, a sharp-edged disc and a fine checkerboard: content on
// which the filters differ visibly.
inline Picture known_picture(uint32_t w, uint32_t h, Layout layout) {
  Picture p{w, h, layout, {}};
  const uint32_t c = channels(layout);
  p.data.resize(size_t(w) * h * c);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = &p.data[(size_t(y) * w + x) * c];
      const double dx = x - w * 0.6, dy = y - h * 0.4;
      const bool disc = dx * dx + dy * dy < (h * 0.25) * (h * 0.25);
      const bool check = x < w / 3 && ((x / 3 + y / 3) % 2 == 0);
      px[0] = static_cast<uint8_t>(255.0 * x / (w - 1));
      px[1] = disc ? 230 : static_cast<uint8_t>(255.0 * y / (h - 1));
      px[2] = check ? 255 : (disc ? 20 : 128);
      if (c == 4) px[3] = 255;
    }
  return p;
}

// Mean absolute difference per channel value.
inline double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / a.size();
}

}  // namespace lw::image::testing
