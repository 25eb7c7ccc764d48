// JPEG encoding, decoded back by libjpeg-turbo's own djpeg.
#include "jpeg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "tools.hpp"

namespace lw::image {
namespace {

using namespace testing;

// The file's quantisation tables 0 and 1, in its zigzag order.
std::vector<std::vector<int>> quantisers(const std::vector<uint8_t>& jpeg) {
  // Two slots for tables 0 and 1; any table numbered 2 or higher is skipped.
  std::vector<std::vector<int>> out(2);
  // Skips the two-byte start-of-image marker.
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const uint8_t marker = jpeg[i + 1];
    // The big-endian segment length counts its own two bytes, so the next marker is at i + 2 +
    // len.
    const size_t len = (jpeg[i + 2] << 8) | jpeg[i + 3];
    // Stops at the start of scan, where entropy-coded data follows instead of segments.
    if (marker == 0xDA) break;
    if (marker == 0xDB)
      for (size_t p = i + 4; p + 65 <= i + 2 + len; p += 65) {
        EXPECT_EQ(jpeg[p] >> 4, 0) << "a baseline file has 8-bit tables";
        if ((jpeg[p] & 15) < 2) out[jpeg[p] & 15].assign(jpeg.begin() + p + 1, jpeg.begin() + p + 65);
      }
    i += 2 + len;
  }
  return out;
}

// The pixels of a binary PPM as djpeg writes it.
std::optional<Picture> read_ppm(const std::vector<uint8_t>& file) {
  unsigned w, h, max;
  int header = 0;
  // %n records how far the header went; the + 1 below skips the single whitespace byte after the
  // maximum value.
  if (std::sscanf(reinterpret_cast<const char*>(file.data()), "P6 %u %u %u%n", &w, &h, &max, &header) != 3)
    return std::nullopt;
  Picture p{w, h, Layout::Rgb, std::vector<uint8_t>(file.begin() + header + 1, file.end())};
  // A size other than width × height × 3 means a header or data the reader does not handle.
  if (p.data.size() != size_t(w) * h * 3) return std::nullopt;
  return p;
}

// Smooth colour, which JPEG at full quality keeps nearly exactly even with
// its chroma halved.
Picture smooth(Layout layout) {
  // Red rises 4 a column to 252, green falls 6 a row to 21, and blue stays within 28..228, so no
  // channel clips.
  Picture p{64, 40, layout, {}};
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      p.data.push_back(static_cast<uint8_t>(x * 4));
      p.data.push_back(static_cast<uint8_t>(255 - y * 6));
      p.data.push_back(static_cast<uint8_t>(128 + 100 * std::sin(x / 9.0 + y / 7.0)));
      // The alpha channel is not encoded.
      if (layout == Layout::Rgba) p.data.push_back(static_cast<uint8_t>(x * y));
    }
  return p;
}

TEST(Jpeg, QualitiesDecodeBackThroughDjpeg) {
  lw::testing::TempDir dir;
  const Picture rgb = smooth(Layout::Rgb);
  const Picture rgba = smooth(Layout::Rgba);
  struct Case {
    int quality;
    int luma_dc, chroma_dc;  // the IJG scaling of the standard tables' 16 and 17
    double max_difference;
  };
  // Quality 1 scales the DC entries past 255 and they clamp to 255, quality 50 leaves 16 and 17
  // unchanged, and quality 100 scales them down to the floor of 1.
  const Case cases[] = {{1, 255, 255, 40.0}, {50, 16, 17, 5.0}, {100, 1, 1, 1.5}};
  double previous = 1e9;
  for (const auto& c : cases) {
    auto jpeg = encode_jpeg(rgb, c.quality);
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    auto from_rgba = encode_jpeg(rgba, c.quality);
    ASSERT_TRUE(from_rgba);
    // Byte-identical output shows the alpha channel does not reach the encoder.
    EXPECT_EQ(*from_rgba, *jpeg) << "quality " << c.quality;
    const auto tables = quantisers(*jpeg);
    ASSERT_EQ(tables[0].size(), 64u);
    ASSERT_EQ(tables[1].size(), 64u);
    EXPECT_EQ(tables[0][0], c.luma_dc) << "quality " << c.quality;
    EXPECT_EQ(tables[1][0], c.chroma_dc) << "quality " << c.quality;

    write_file(dir / "out.jpg", *jpeg);
    // Decoding with an outside decoder checks that the file is readable by more than this code.
    ASSERT_EQ(run({"/usr/bin/djpeg", "-pnm", "-outfile", dir / "out.ppm", dir / "out.jpg"}), 0);
    auto decoded = read_ppm(read_file(dir / "out.ppm"));
    ASSERT_TRUE(decoded) << "quality " << c.quality;
    EXPECT_EQ(decoded->width, 64u);
    EXPECT_EQ(decoded->height, 40u);
    const double diff = mean_difference(decoded->data, rgb.data);
    std::printf("quality %d: %zu bytes, mean difference %.3f\n", c.quality, jpeg->size(), diff);
    EXPECT_LT(diff, c.max_difference) << "quality " << c.quality;
    // The error must fall strictly as quality rises through the three cases.
    EXPECT_LT(diff, previous) << "quality " << c.quality;
    previous = diff;
  }
  // Quality 0 counts as 1.
  EXPECT_EQ(*encode_jpeg(rgb, 0), *encode_jpeg(rgb, 1));
}

// Quality 75: the standard tables (ITU T.81, Annex K) at half, in zigzag order.
TEST(Jpeg, WholeTablesFollowTheStandardScaling) {
  const std::vector<int> luma = {8,  6,  6,  7,  6,  5,  8,  7,  7,  7,  9,  9,  8,  10, 12, 20, 13, 12, 11, 11, 12, 25,
                                 18, 19, 15, 20, 29, 26, 31, 30, 29, 26, 28, 28, 32, 36, 46, 39, 32, 34, 44, 35, 28, 28,
                                 40, 55, 41, 44, 48, 49, 52, 52, 52, 31, 39, 57, 61, 56, 50, 60, 46, 51, 52, 50};
  std::vector<int> chroma(64, 50);
  // The first 14 zigzag entries differ; the other 50 all halve to 50.
  const int chroma_head[] = {9, 9, 9, 12, 11, 12, 24, 13, 13, 24, 50, 33, 28, 33};
  std::copy(std::begin(chroma_head), std::end(chroma_head), chroma.begin());
  auto jpeg = encode_jpeg(smooth(Layout::Rgb), 75);
  ASSERT_TRUE(jpeg) << jpeg.error().message;
  EXPECT_EQ(quantisers(*jpeg), (std::vector<std::vector<int>>{luma, chroma}));
}

TEST(Jpeg, RefusalsAreErrorsNotExits) {
  // One pixel past kMaxJpegDimension on each axis in turn, covering both layouts.
  const Picture wide{65501, 1, Layout::Rgb, std::vector<uint8_t>(65501 * 3)};
  const Picture tall{1, 65501, Layout::Rgba, std::vector<uint8_t>(65501 * 4)};
  for (const Picture* p : {&wide, &tall}) {
    auto out = encode_jpeg(*p, 90);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "image of " + std::to_string(p->width) + "x" + std::to_string(p->height) +
                                       " pixels is too large for JPEG (at most 65500 pixels a side)");
  }
  // Exactly 65500 is still accepted, so the bound is inclusive.
  ASSERT_TRUE(encode_jpeg(Picture{65500, 1, Layout::Rgb, std::vector<uint8_t>(65500 * 3)}, 90));
  // The library's own refusal comes back as its text.
  auto empty = encode_jpeg(Picture{0, 3, Layout::Rgb, {}}, 90);
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message.find("Empty JPEG image"), std::string::npos) << empty.error().message;
}

}  // namespace
}  // namespace lw::image
