// The resampler: flat colours, sizes and layout, and agreement with
// ImageMagick's resize under the same filter.
#include "resample.hpp"

#include <gtest/gtest.h>

#include "tools.hpp"

namespace lw::image {
namespace {

using namespace testing;

// Each filter is paired with a printable name so a failing assertion says which filter broke.
const std::pair<Filter, const char*> kFilters[] = {
    {Filter::Nearest, "Nearest"},   {Filter::Triangle, "Triangle"}, {Filter::CatmullRom, "CatmullRom"},
    {Filter::Gaussian, "Gaussian"}, {Filter::Lanczos3, "Lanczos3"},
};

// Builds a w by h picture by repeating the colour bytes once per pixel; the colour's length should
// match the layout's channel count. A zero side gives empty data.
Picture flat(uint32_t w, uint32_t h, Layout layout, std::vector<uint8_t> colour) {
  Picture p{w, h, layout, {}};
  for (size_t i = 0; i < size_t(w) * h; ++i) p.data.insert(p.data.end(), colour.begin(), colour.end());
  return p;
}

TEST(Resample, FlatColourStaysFlatUnderEveryFilter) {
  struct Case {
    Layout layout;
    std::vector<uint8_t> colour;
    uint32_t sw, sh, dw, dh;
  };
  // Every output byte must equal the input colour exactly, so weights that do not sum to one, or
  // any rounding drift, show up here.
  const Case cases[] = {
      {Layout::Rgba, {200, 17, 99, 128}, 97, 61, 13, 7},  // strong shrink
      {Layout::Rgba, {0, 255, 1, 254}, 10, 10, 37, 23},   // enlarge
      {Layout::Rgb, {250, 3, 128}, 64, 48, 41, 51},       // mixed, odd ratios
      {Layout::Rgb, {255, 255, 255}, 5, 3, 1, 1},         // to a single pixel
  };
  for (const auto& [filter, name] : kFilters)
    for (const auto& c : cases) {
      auto out = resize(flat(c.sw, c.sh, c.layout, c.colour), c.dw, c.dh, filter);
      ASSERT_TRUE(out) << name << ": " << out.error().message;
      // The output is always four bytes a pixel, so an RGB colour is expected with an opaque alpha
      // added: {250, 3, 128} becomes {250, 3, 128, 255}.
      std::vector<uint8_t> rgba = c.colour;
      if (c.layout == Layout::Rgb) rgba.push_back(255);
      for (size_t i = 0; i < size_t(c.dw) * c.dh; ++i)
        ASSERT_EQ(std::vector<uint8_t>(out->data.begin() + i * 4, out->data.begin() + i * 4 + 4), rgba)
            << name << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " pixel " << i;
    }
}

TEST(Resample, SizesAndChannelLayout) {
  // An RGB source with bytes beyond its pixels: the result is RGBA, opaque,
  // and exactly the pixels.
  Picture rgb = known_picture(9, 5, Layout::Rgb);
  // Five stray bytes follow the 9 x 5 x 3 = 135 pixel bytes; the resize must read only the pixels.
  rgb.data.insert(rgb.data.end(), {1, 2, 3, 4, 5});
  for (const auto& [filter, name] : kFilters) {
    auto out = resize(rgb, 4, 7, filter);
    ASSERT_TRUE(out) << name;
    EXPECT_EQ(out->width, 4u);
    EXPECT_EQ(out->height, 7u);
    EXPECT_EQ(out->layout, Layout::Rgba);
    // 4 wide x 7 high x 4 channels = 112 bytes, with nothing carried over from the stray tail.
    ASSERT_EQ(out->data.size(), 4u * 7 * 4) << name;
    for (size_t i = 3; i < out->data.size(); i += 4) ASSERT_EQ(out->data[i], 255) << name;
  }
  // Same size under nearest is the identity (plus alpha).
  auto same = resize(rgb, 9, 5, Filter::Nearest);
  ASSERT_TRUE(same);
  for (size_t i = 0; i < 9 * 5; ++i)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(same->data[i * 4 + c], rgb.data[i * 3 + c]);

  struct Edge {
    uint32_t sw, sh, dw, dh;
    size_t bytes;
  };
  // A 0x0 source resized to 3x2 gives 24 zero bytes, a zero destination side gives no bytes, and a
  // 7x0 source resized to 1x1 gives one 4-byte pixel.
  const Edge edges[] = {{0, 0, 3, 2, 24}, {4, 4, 0, 5, 0}, {4, 4, 5, 0, 0}, {7, 0, 1, 1, 4}};
  for (const auto& e : edges) {
    auto out = resize(flat(e.sw, e.sh, Layout::Rgba, {9, 9, 9, 9}), e.dw, e.dh, Filter::Lanczos3);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->data.size(), e.bytes);
    // A source without pixels gives transparent black.
    for (uint8_t b : out->data) EXPECT_EQ(b, 0);
  }
}

TEST(Resample, HugeSizesAreErrors) {
  const Picture small = flat(2, 2, Layout::Rgb, {1, 2, 3});
  const std::pair<uint32_t, uint32_t> sizes[] = {
      {4294967295u, 4294967295u},  // the result's size overflows
      {2147483648u, 2147483648u},  // exactly 2^64 bytes: wraps to 0
      {70000, 70000},              // 19.6 GB
      {1u << 29, 1},               // the working buffers pass the limit
  };
  for (auto [w, h] : sizes) {
    auto out = resize(small, w, h, Filter::Triangle);
    ASSERT_FALSE(out) << w << "x" << h;
    // The message names the requested width and height exactly as they were passed.
    EXPECT_EQ(out.error().message, "image too large to resize to " + std::to_string(w) + "x" + std::to_string(h));
  }
}

TEST(Resample, AgreesWithImageMagick) {
  lw::testing::TempDir dir;
  const Picture src = known_picture(120, 90, Layout::Rgb);
  write_file(dir / "in.rgb", src.data);
  // Our filters against ImageMagick's -filter names: Nearest is its Point and CatmullRom its
  // Catrom.
  const std::pair<Filter, const char*> magick[] = {
      {Filter::Nearest, "Point"},     {Filter::Triangle, "Triangle"}, {Filter::CatmullRom, "Catrom"},
      {Filter::Gaussian, "Gaussian"}, {Filter::Lanczos3, "Lanczos"},
  };
  // An odd shrink, an exact one-fifth shrink of 120x90, and an enlargement.
  const std::pair<uint32_t, uint32_t> sizes[] = {{47, 31}, {24, 18}, {203, 151}};
  for (const auto& [filter, name] : magick)
    for (auto [w, h] : sizes) {
      const std::string geometry = std::to_string(w) + "x" + std::to_string(h);
      // The raw input has no header, so -size and -depth give convert its shape. The trailing !
      // forces the exact geometry instead of keeping the aspect ratio, and the rgba: output lays
      // out its bytes like ours.
      ASSERT_EQ(run({"/usr/bin/convert", "-size", "120x90", "-depth", "8", "rgb:" + dir / "in.rgb", "-filter", name,
                     "-resize", geometry + "!", "-depth", "8", "rgba:" + dir / "out.rgba"}),
                0);
      auto ours = resize(src, w, h, filter);
      ASSERT_TRUE(ours);
      // mean_difference answers 1e9 when the lengths differ or are empty, so a missing or short
      // output file fails the bound.
      const double diff = mean_difference(ours->data, read_file(dir / "out.rgba"));
      std::printf("%s %s: mean difference %.3f\n", name, geometry.c_str(), diff);
      // The bound is on the average absolute difference per byte, on the 0 to 255 scale.
      EXPECT_LT(diff, 0.75) << name << " " << geometry;
    }
}

}  // namespace
}  // namespace lw::image
