// A picture as the service keeps it: rows top to bottom, pixels left to
// right, channels R, G, B (and A).
#pragma once

#include <cstdint>
#include <vector>

namespace lw::image {

enum class Layout : uint8_t { Rgb = 3, Rgba = 4 };

inline uint32_t channels(Layout l) { return static_cast<uint32_t>(l); }

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  Layout layout = Layout::Rgba;
  // At least width * height * channels bytes; a picture made from a longer
  // buffer carries the rest along.
  std::vector<uint8_t> data;
};

}  // namespace lw::image
