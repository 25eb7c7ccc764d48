// Resizing a 4000x3000 RGBA picture to 800x600 with Lanczos3 and encoding
// it as JPEG at quality 90, against ImageMagick doing the same on the same
// pixels. Prints each side's best time and the ratio (goal: at most 1.5).
//   service: the commands as the page sends them (base64 in and out)
//   core:    the resampler and the encoder alone
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lw/bytes.hpp"
#include "jpeg.hpp"
#include "lw/image/service.hpp"
#include "lw/testing.hpp"
#include "resample.hpp"
#include "tools.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// The source picture's size; the "-size 4000x3000" handed to convert must match it, or convert
// would read the raw bytes with the wrong shape.
constexpr uint32_t kW = 4000, kH = 3000;
constexpr int kRuns = 5;

// Gradients with a little noise, roughly as costly to encode as a photo.
std::vector<uint8_t> pixels() {
  // Four bytes per pixel in RGBA order, rows from the top: 4000 * 3000 * 4 = 48,000,000 bytes.
  std::vector<uint8_t> p(size_t(kW) * kH * 4);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      // One 32-bit xorshift step per pixel from a fixed seed, so every run builds the same pixels.
      seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
      uint8_t* px = &p[(size_t(y) * kW + x) * 4];
      // Red rises from 0 towards 254 across the width, plus noise of 0 to 7 levels.
      px[0] = static_cast<uint8_t>(x * 255 / kW + (seed & 7));
      px[1] = static_cast<uint8_t>(y * 255 / kH + ((seed >> 3) & 7));
      // (x / 40 + y / 40) % 2 alternates every 40 pixels, giving 40x40 squares of blue 0 or 160,
      // plus noise of 0 to 15.
      px[2] = static_cast<uint8_t>(((x / 40 + y / 40) % 2) * 160 + ((seed >> 6) & 15));
      px[3] = 255;
    }
  return p;
}

template <class F>
double best_ms(F&& f) {
  // Starts far above any real time, so the first run's time always replaces it.
  double best = 1e18;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    // A failed run stops the timing at once; the -1 it returns is what main checks for.
    if (!f()) return -1;
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  using namespace lw;
  const auto data = pixels();
  // The process id in the folder name keeps runs that overlap from sharing files.
  const std::string dir = std::filesystem::temp_directory_path() / ("lw-image-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/in.rgba", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());

  // Each run includes starting convert and reading the 48 MB raw file, as the printed line says.
  const double magick = best_ms([&] {
    return image::testing::run({"/usr/bin/convert", "-size", "4000x3000", "-depth", "8", "rgba:" + dir + "/in.rgba", "-filter",
                "Lanczos", "-resize", "800x600", "-quality", "90", dir + "/magick.jpg"}) == 0;
  });

  size_t core_size = 0;
  // The picture is built once, outside the timed lambda, so the core timing covers only resizing
  // and encoding.
  const image::Picture p{kW, kH, image::Layout::Rgba, data};
  const double core = best_ms([&] {
    auto small = image::resize(p, 800, 600, image::Filter::Lanczos3);
    if (!small) return false;
    auto jpeg = image::encode_jpeg(*small, 90);
    // Keeps the last run's JPEG size for the report; 0 when encoding failed.
    core_size = jpeg ? jpeg->size() : 0;
    return jpeg.ok();
  });

  testing::TestApp app;
  Plugin plugin = image::plugin();
  // Encoded once outside the timing, but from_vec_rgba still has to decode the text on every run.
  const std::string text = base64_encode(data.data(), data.size());
  const double service = best_ms([&] {
    // Each run makes a new image from the base64 text and gets its handle back as decimal text,
    // read with stoull.
    Reply made = testing::call(plugin, app, "from_vec_rgba", {{"width", kW}, {"height", kH}, {"data", text}});
    if (!made.ok) return false;
    const uint64_t h = std::stoull(made.text);
    Reply resized = testing::call(plugin, app, "resize",
                                  {{"imageHandle", h}, {"nwidth", 800}, {"nheight", 600}, {"filter", "Lanczos3"}});
    Reply jpeg = testing::call(plugin, app, "jpeg_encode", {{"imageHandle", h}, {"quality", 90}});
    // Releasing the handle on every run keeps images from piling up across the five runs; its
    // reply is not checked.
    testing::call(plugin, app, "destroy_image", {{"imageHandle", h}});
    return resized.ok && jpeg.ok;
  });

  // Read before remove_all deletes the folder.
  const auto magick_size = std::filesystem::file_size(dir + "/magick.jpg");
  std::filesystem::remove_all(dir);
  if (magick < 0 || core < 0 || service < 0) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  std::printf("4000x3000 RGBA -> 800x600 Lanczos3 + JPEG 90, best of %d\n", kRuns);
  std::printf("  /usr/bin/convert  %8.1f ms  (%zu bytes, reading the raw file included)\n", magick,
              size_t(magick_size));
  std::printf("  core              %8.1f ms  (%zu bytes)  ratio %.2f\n", core, core_size, core / magick);
  std::printf("  service commands  %8.1f ms  ratio %.2f (goal <= 1.5)\n", service, service / magick);
  // Exit status 0 when the service takes at most 1.5 times convert's time (e.g. 300 ms against 240
  // ms gives 1.25), 2 above that, 1 when a run failed.
  return service / magick <= 1.5 ? 0 : 2;
}
