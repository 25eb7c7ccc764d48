// Pictures decoded from compressed streams at a reduced scale, against the
// whole picture resized.
#include "decode.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "jpeg.hpp"
#include "resample.hpp"
#include "tools.hpp"

namespace lw::image {
namespace {

using namespace testing;

// The reference the scaled decoders are compared with. It dereferences the result, so it relies on
// resize succeeding for the sizes used.
Picture whole_resized(const Picture& p, uint32_t w, uint32_t h) { return *resize(p, w, h, Filter::Lanczos3); }

// The picture's rows deflated, each after a PNG "up" filter byte when `png`.
std::vector<uint8_t> deflated(const Picture& p, bool png) {
  // One row's byte count; with png, each emitted row is 1 + row bytes.
  const size_t row = size_t(p.width) * channels(p.layout);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* r = p.data.data() + y * row;
    if (png) {
      raw.push_back(2);
      // Each byte minus the byte directly above it, wrapping in 8 bits, and minus 0 on the first
      // row: above 250 and current 3 gives 9.
      for (size_t i = 0; i < row; ++i) raw.push_back(uint8_t(r[i] - (y ? r[i - row] : 0)));
    } else {
      raw.insert(raw.end(), r, r + row);
    }
  }
  uLongf size = compressBound(raw.size());
  std::vector<uint8_t> out(size);
  // Level 6 output is zlib data, which decode_deflated_scaled is given as "deflate".
  compress2(out.data(), &size, raw.data(), raw.size(), 6);
  out.resize(size);
  return out;
}

TEST(ScaledDecoding, GivesTheStoredSizeCloseToTheWholePictureResized) {
  const Picture src = known_picture(2100, 2050, Layout::Rgb);
  const Picture want = whole_resized(src, 800, 781);
  for (bool png : {false, true}) {
    // Filtered rows are described with predictor 12 and plain rows with 1. 2100 × 2050 scaled by
    // 2.625 gives 800 × 781, which keeps the aspect.
    auto got = decode_deflated_scaled(deflated(src, png), {2100, 2050, 3, png ? 12u : 1u}, 800, 781);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->width, 800u);
    EXPECT_EQ(got->height, 781u);
    // JPEG at quality 95 is lossy before scaling, so its tolerance is 4 against 3 here.
    EXPECT_LT(mean_difference(got->data, want.data), 3.0) << png;
  }
  auto jpeg = decode_jpeg_scaled(*encode_jpeg(src, 95), 800, 781);
  ASSERT_TRUE(jpeg) << jpeg.error().message;
  EXPECT_EQ(jpeg->width, 800u);
  EXPECT_EQ(jpeg->height, 781u);
  EXPECT_LT(mean_difference(jpeg->data, want.data), 4.0);
}

TEST(ScaledDecoding, FailsForDataCutShortOrNotUnderstood) {
  const Picture src = known_picture(300, 200, Layout::Rgb);
  auto flate = deflated(src, true);
  // Halving the stream stops it partway; the error's suffix reports how many of the 200 rows were
  // read.
  flate.resize(flate.size() / 2);
  auto cut = decode_deflated_scaled(flate, {300, 200, 3, 12}, 150, 100);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message.starts_with("cannot read the picture: ")) << cut.error().message;
  EXPECT_TRUE(cut.error().message.ends_with(" of 200 rows")) << cut.error().message;

  auto jpeg = *encode_jpeg(src, 90);
  jpeg.resize(jpeg.size() / 2);
  auto short_jpeg = decode_jpeg_scaled(jpeg, 150, 100);
  ASSERT_FALSE(short_jpeg);
  EXPECT_TRUE(short_jpeg.error().message.starts_with("cannot read the picture: ")) << short_jpeg.error().message;

  // The stream holds 3-sample pixels but claims 4; the claim itself is refused.
  EXPECT_EQ(decode_deflated_scaled(deflated(src, false), {300, 200, 4, 1}, 150, 100).error().message,
            "cannot read the picture: 4 samples a pixel (only 1 or 3 are read)");
  // 20000 × 20000 is 400,000,000 pixels, so the size refusal comes ahead of any complaint about
  // the empty data.
  EXPECT_EQ(decode_deflated_scaled({}, {20000, 20000, 3, 1}, 800, 800).error().message,
            "cannot read the picture: more than 268435456 pixels");
}

}  // namespace
}  // namespace lw::image
