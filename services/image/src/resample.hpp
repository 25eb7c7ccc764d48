// Separable resampling: a horizontal pass into a float buffer, then a
// vertical pass into 8-bit RGBA. When shrinking, a filter's support is
// widened by the scale factor so every source pixel contributes.
#pragma once

#include <optional>
#include <string_view>

#include "lw/result.hpp"
#include "picture.hpp"

namespace lw::image {

enum class Filter { Nearest, Triangle, CatmullRom, Gaussian, Lanczos3 };

// Exact, case-sensitive names.
std::optional<Filter> filter_named(std::string_view name);

// Working buffers above this are refused rather than risked.
inline constexpr uint64_t kMaxResizeBytes = uint64_t{1} << 32;

// The picture scaled to exactly width x height, always RGBA and exactly the
// pixels. Fails (instead of overflowing or exhausting memory) when the
// result or a working buffer would be too large.
Result<Picture> resize(const Picture& src, uint32_t width, uint32_t height, Filter filter);

}  // namespace lw::image
