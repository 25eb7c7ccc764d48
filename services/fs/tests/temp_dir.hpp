// A real temporary folder for one test, removed with everything in it, and
// helpers to fill it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "lw/testing.hpp"

namespace lw::fs::test {

class TempDir {
 public:
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rest) const { return path_ + "/" + rest; }

  // Writes a file (and its folders) below the folder; returns its path.
  std::string file(const std::string& rest, const std::string& contents = "x") const {
    const std::string p = *this / rest;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }
  std::string folder(const std::string& rest) const {
    const std::string p = *this / rest;
    std::filesystem::create_directories(p);
    return p;
  }
  std::string link(const std::string& rest, const std::string& target) const {
    const std::string p = *this / rest;
    std::filesystem::create_symlink(target, p);
    return p;
  }

 private:
  lw::testing::TempDir dir_;
  // Physical, so the paths the scope compares are the ones we build.
  std::string path_ = std::filesystem::canonical(dir_.path()).string();
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace lw::fs::test
