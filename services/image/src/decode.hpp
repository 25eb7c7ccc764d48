// Pictures from compressed streams (a JPEG file, or zlib-deflated 8-bit
// samples), decoded at a reduced scale: a picture far larger than it is
// stored is never held whole.
#pragma once

#include <cstdint>
#include <span>

#include "lw/result.hpp"
#include "picture.hpp"

namespace lw::image {

// The most pixels a compressed picture may have.
inline constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 28;

struct Deflated {
  uint32_t width = 0;
  uint32_t height = 0;
  // 1 (grey) or 3 (RGB) samples of 8 bits a pixel.
  uint32_t components = 3;
  // 1: none, 2: TIFF, 10 and above: PNG (each row's own filter byte).
  uint32_t predictor = 1;
};

// Decoded at the smallest of the library's scales that still covers
// width x height, or box-averaged by a whole factor that does; then resized to
// exactly width x height with Lanczos-3. RGBA, like any resized picture.
Result<Picture> decode_jpeg_scaled(std::span<const uint8_t> file, uint32_t width, uint32_t height);
Result<Picture> decode_deflated_scaled(std::span<const uint8_t> data, const Deflated& format, uint32_t width,
                                       uint32_t height);

}  // namespace lw::image
