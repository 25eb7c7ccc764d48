// Baseline JPEG of a picture's colour channels through libjpeg-turbo.
#pragma once

#include <cstdint>
#include <vector>

#include "lw/result.hpp"
#include "picture.hpp"

namespace lw::image {

// The largest width or height a JPEG file can carry.
inline constexpr uint32_t kMaxJpegDimension = 65500;

// Encodes the first width x height pixels (alpha is dropped) with the IJG
// quality scaling; quality 0 counts as 1. Failures are the library's text.
Result<std::vector<uint8_t>> encode_jpeg(const Picture& picture, int quality);

}  // namespace lw::image
