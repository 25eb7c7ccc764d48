// The image service's commands, called as the bridge calls them.
#include <gtest/gtest.h>

#include "lw/bytes.hpp"
#include "lw/image/service.hpp"
#include "lw/testing_calls.hpp"
#include "tools.hpp"

namespace lw::image {
namespace {

// The tail of every refusal for a handle not in the table, whether it was freed or never issued;
// the expected texts are built from it.
const std::string kFreed = ". this is not expected and means you're trying to use an image that was already freed";

std::string b64(const std::vector<uint8_t>& bytes) { return base64_encode(bytes.data(), bytes.size()); }

// ok() answers a successful command's value and error() a refused command's text, for calls made
// to the image plugin.
class Service : public lw::testing::ServiceCalls {
 public:
  Service() : ServiceCalls(plugin()) {}

  // Creates a picture with from_vec_rgb or from_vec_rgba and answers its handle; the bytes travel
  // as base64 text.
  uint64_t make(const char* layout, uint32_t w, uint32_t h, const std::vector<uint8_t>& bytes) {
    return ok(std::string("from_vec_") + layout, {{"width", w}, {"height", h}, {"data", b64(bytes)}}).get<uint64_t>();
  }
  // Reads a picture's whole buffer back; the dereference assumes the answer is valid base64.
  std::vector<uint8_t> bytes(uint64_t h) {
    auto text = ok("image_bytes", {{"imageHandle", h}}).get<std::string>();
    return *base64_decode(text);
  }
};

TEST(ImageService, MakesPicturesFromBuffersOfAtLeastTheirSize) {
  Service s;
  std::vector<uint8_t> thirteen(13);
  // Distinct values 0, 19, 38 … 228, so a shifted or truncated copy compares unequal.
  for (size_t i = 0; i < 13; ++i) thirteen[i] = static_cast<uint8_t>(i * 19);
  struct Case {
    const char* layout;
    uint32_t w, h;
    size_t size;
    bool ok;
  };
  // A 2x2 picture needs 2 x 2 x 3 = 12 bytes as RGB and 16 as RGBA. One byte short is refused, one
  // byte over is kept, and a zero width needs no bytes.
  const Case cases[] = {
      {"rgb", 2, 2, 12, true},
      {"rgb", 2, 2, 11, false},
      {"rgb", 2, 2, 13, true},
      {"rgba", 2, 2, 16, true},
      {"rgba", 2, 2, 15, false},
      {"rgba", 0, 7, 0, true},
      // width x channels x height beyond 64 bits
      {"rgba", 4294967295u, 4294967295u, 4, false},
      {"rgba", 2147483648u, 2147483648u, 4, false},  // exactly 2^64: wraps to 0
  };
  for (const auto& c : cases) {
    // The first min(size, 13) patterned bytes, then padding with 7: for size 16, that is the 13
    // patterned bytes and three 7s.
    std::vector<uint8_t> data(thirteen.begin(), thirteen.begin() + std::min<size_t>(c.size, 13));
    data.resize(c.size, 7);
    Json args{{"width", c.w}, {"height", c.h}, {"data", b64(data)}};
    if (!c.ok) {
      EXPECT_EQ(s.error(std::string("from_vec_") + c.layout, args), "invalid buffer size given") << c.size;
      continue;
    }
    Json handle = s.ok(std::string("from_vec_") + c.layout, args);
    ASSERT_TRUE(handle.is_number_unsigned());
    const uint64_t h = handle.get<uint64_t>();
    // Every accepted case must give a handle that is nonzero and a multiple of 8.
    EXPECT_NE(h, 0u);
    EXPECT_EQ(h % 8, 0u);
    EXPECT_EQ(s.ok("image_info", {{"imageHandle", h}}), (Json{{"width", c.w}, {"height", c.h}}));
    // The whole buffer, bytes beyond the pixels included.
    EXPECT_EQ(s.bytes(h), data);
  }
}

TEST(ImageService, ResizesInPlaceToRgbaAndEncodesJpeg) {
  Service s;
  const Picture src = testing::known_picture(30, 20, Layout::Rgb);
  std::vector<uint8_t> data = src.data;
  // One stray byte past the 30 x 20 x 3 = 1800 pixel bytes; the resize must drop it.
  data.push_back(42);
  const uint64_t h = s.make("rgb", 30, 20, data);
  // A resize answers null and replaces the picture behind the same handle.
  EXPECT_EQ(s.ok("resize", {{"imageHandle", h}, {"nwidth", 12}, {"nheight", 9}, {"filter", "CatmullRom"}}), Json());
  EXPECT_EQ(s.ok("image_info", {{"imageHandle", h}}), (Json{{"width", 12}, {"height", 9}}));
  // Four bytes a pixel, nothing carried beyond them.
  const auto pixels = s.bytes(h);
  // 12 x 9 x 4 = 432 bytes, with every alpha byte opaque because the source was RGB.
  ASSERT_EQ(pixels.size(), 12u * 9 * 4);
  for (size_t i = 3; i < pixels.size(); i += 4) ASSERT_EQ(pixels[i], 255);

  // Quality 0 is accepted here, while 101 is refused further down.
  for (int quality : {0, 90, 100}) {
    auto jpeg = *base64_decode(s.ok("jpeg_encode", {{"imageHandle", h}, {"quality", quality}}).get<std::string>());
    ASSERT_GE(jpeg.size(), 4u);
    // Each output must start with the JPEG start-of-image marker FF D8 and end with the
    // end-of-image marker FF D9.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  }

  // A refused resize leaves the picture as it was.
  EXPECT_EQ(s.error("resize", {{"imageHandle", h}, {"nwidth", 70000}, {"nheight", 70000}, {"filter", "Nearest"}}),
            "image too large to resize to 70000x70000");
  EXPECT_EQ(s.bytes(h), pixels);
  // JPEG refuses sides over 65,500 pixels.
  EXPECT_EQ(s.ok("resize", {{"imageHandle", h}, {"nwidth", 65501}, {"nheight", 1}, {"filter", "Nearest"}}), Json());
  EXPECT_EQ(s.error("jpeg_encode", {{"imageHandle", h}, {"quality", 50}}),
            "image of 65501x1 pixels is too large for JPEG (at most 65500 pixels a side)");
}

TEST(ImageService, RefusalsComeInTheirOrder) {
  Service s;
  // This picture's bytes are checked at the end to show that no refused command touched it.
  const uint64_t live = s.make("rgba", 1, 1, {1, 2, 3, 4});
  // A second picture exists only to be destroyed, so its handle is one the table has seen and
  // dropped.
  const uint64_t gone = s.make("rgba", 1, 1, {1, 2, 3, 4});
  EXPECT_EQ(s.ok("destroy_image", {{"imageHandle", gone}}), Json());
  // The handle's number is part of the text; handle 0 gets the same form.
  const std::string freed = "inavlid image handle " + std::to_string(gone) + kFreed;
  const std::string never = "inavlid image handle 12345" + kFreed;

  struct Case {
    const char* command;
    Json args;
    std::string error;  // a prefix for the argument refusals
  };
  // Cases show which check wins when several could fail. Bridge argument checks come first, then
  // base64 decoding, then quality or filter name, then the handle lookup. Filter names are
  // case-sensitive: lanczos3 is refused where Lanczos3 passes.
  const Case cases[] = {
      // The bridge refuses missing and out-of-range arguments first.
      {"from_vec_rgb", {{"height", 1}, {"data", "!"}}, "invalid args `width` for command `from_vec_rgb`: "},
      {"jpeg_encode", {{"imageHandle", live}, {"quality", 256}}, "invalid args `quality` for command `jpeg_encode`: "},
      {"resize",
       {{"imageHandle", live}, {"nwidth", -1}, {"nheight", 1}, {"filter", "Nearest"}},
       "invalid args `nwidth` for command `resize`: "},
      // A bad base64 text before the size.
      {"from_vec_rgb", {{"width", 5}, {"height", 5}, {"data", "AAA"}}, "Invalid padding"},
      // The quality and the filter name before the handle.
      {"jpeg_encode",
       {{"imageHandle", 12345}, {"quality", 101}},
       "invalid jpeg quality value (should be between 1-100)"},
      {"resize",
       {{"imageHandle", 12345}, {"nwidth", 1}, {"nheight", 1}, {"filter", "lanczos3"}},
       "invalid filter type"},
      {"resize", {{"imageHandle", gone}, {"nwidth", 1}, {"nheight", 1}, {"filter", "Lanczos3"}}, freed},
      {"image_info", {{"imageHandle", gone}}, freed},
      {"image_bytes", {{"imageHandle", gone}}, freed},
      {"jpeg_encode", {{"imageHandle", gone}, {"quality", 100}}, freed},
      {"image_info", {{"imageHandle", 12345}}, never},
      {"image_info", {{"imageHandle", 0}}, "inavlid image handle 0" + kFreed},
      {"decode_scaled",
       {{"format", "png"}, {"nwidth", 1}, {"nheight", 1}, {"data", ""}},
       "unknown picture format 'png' (jpeg or deflate)"},
      {"decode_scaled",
       {{"format", "deflate"}, {"nwidth", 1}, {"nheight", 1}, {"data", ""}},
       "invalid args `width` for command `decode_scaled`: "},
      {"decode_scaled",
       {{"format", "jpeg"}, {"nwidth", 8}, {"nheight", 8}, {"data", b64({1, 2, 3})}},
       "cannot read the picture: Not a JPEG file: starts with 0x01 0x02"},
  };
  for (const auto& c : cases) {
    const std::string text = s.error(c.command, c.args);
    // Argument refusals end with the bridge's own detail, so those expected texts are matched as
    // prefixes only.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(text.starts_with(c.error)) << text;
    else
      EXPECT_EQ(text, c.error) << c.command << " " << c.args.dump();
  }
  // Destroying a handle not in the table succeeds, again and again.
  EXPECT_EQ(s.ok("destroy_image", {{"imageHandle", gone}}), Json());
  // A handle that was never issued is also destroyed without complaint.
  EXPECT_EQ(s.ok("destroy_image", {{"imageHandle", 12345}}), Json());
  // Nothing above touched the live picture.
  EXPECT_EQ(s.bytes(live), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace lw::image
