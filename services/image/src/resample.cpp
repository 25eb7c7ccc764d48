#include "resample.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <string>

namespace lw::image {

namespace {

// Four channels at once; the compiler maps it onto the target's SIMD
// registers (SSE on x86-64, NEON on ARM).
typedef float v4f __attribute__((vector_size(16)));

struct Kernel {
  double support;
  double (*f)(double);
};

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

const Kernel kTriangle{1.0, [](double x) { return std::max(0.0, 1.0 - std::abs(x)); }};
// Cubic with B = 0, C = 0.5.
const Kernel kCatmullRom{2.0, [](double x) {
                           x = std::abs(x);
                           if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
                           if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
                           return 0.0;
                         }};
// Sigma 0.5; beyond 2 the weights are below 0.0004.
const Kernel kGaussian{2.0, [](double x) { return std::exp(-2.0 * x * x); }};
const Kernel kLanczos3{3.0, [](double x) { return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }};

// The weights of one axis: output i reads `taps` source samples from
// start[i]. Every row has the same number of taps (zeros where the image
// ends), so the inner loops run without bounds checks.
struct Axis {
  uint32_t taps = 1;
  std::vector<uint32_t> start;
  std::vector<float> weights;
};

uint32_t axis_taps(uint32_t src, uint32_t dst, Filter filter, const Kernel* k) {
  if (filter == Filter::Nearest) return 1;
  const double scale = std::max(1.0, double(src) / double(dst));
  const double taps = std::ceil(2.0 * k->support * scale) + 1.0;
  return static_cast<uint32_t>(std::min<double>(taps, src));
}

void fill_axis(Axis& a, uint32_t src, uint32_t dst, Filter filter, const Kernel* k) {
  const double scale = double(src) / double(dst);
  a.start.resize(dst);
  a.weights.assign(size_t(dst) * a.taps, 0.0f);
  if (filter == Filter::Nearest) {
    for (uint32_t i = 0; i < dst; ++i) {
      a.start[i] = std::min<uint32_t>(static_cast<uint32_t>((i + 0.5) * scale), src - 1);
      a.weights[i] = 1.0f;
    }
    return;
  }
  const double fscale = std::max(1.0, scale);
  const double support = k->support * fscale;
  std::vector<double> w(a.taps);
  for (uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * scale;
    int64_t left = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)));
    int64_t right = std::min<int64_t>(src, static_cast<int64_t>(std::ceil(center + support)));
    right = std::min<int64_t>(right, left + a.taps);
    const uint32_t first = static_cast<uint32_t>(std::min<int64_t>(left, int64_t(src) - a.taps));
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0.0;
    for (int64_t j = left; j < right; ++j) {
      const double v = k->f((j + 0.5 - center) / fscale);
      w[j - first] = v;
      sum += v;
    }
    a.start[i] = first;
    float* out = &a.weights[size_t(i) * a.taps];
    if (sum == 0.0) {
      // Cannot happen for these kernels; nearest sample as a safe fallback.
      const uint32_t near = std::min<uint32_t>(static_cast<uint32_t>(center), src - 1);
      out[near - first] = 1.0f;
      continue;
    }
    for (uint32_t t = 0; t < a.taps; ++t) out[t] = static_cast<float>(w[t] / sum);
  }
}

// a * b + c in unsigned 64 bits; false on overflow.
bool mul_add(uint64_t a, uint64_t b, uint64_t c, uint64_t& out) {
  uint64_t p;
  if (__builtin_mul_overflow(a, b, &p)) return false;
  return !__builtin_add_overflow(p, c, &out);
}

const Kernel* kernel_of(Filter f) {
  switch (f) {
    case Filter::Triangle: return &kTriangle;
    case Filter::CatmullRom: return &kCatmullRom;
    case Filter::Gaussian: return &kGaussian;
    case Filter::Lanczos3: return &kLanczos3;
    case Filter::Nearest: break;
  }
  return nullptr;
}

template <uint32_t C>
void load_row(const uint8_t* __restrict src, v4f* __restrict out, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* p = src + size_t(x) * C;
    out[x] = v4f{float(p[0]), float(p[1]), float(p[2]), C == 4 ? float(p[3]) : 255.0f};
  }
}

void horizontal(const v4f* __restrict row, v4f* __restrict out, const Axis& ax, uint32_t dst_w) {
  const uint32_t taps = ax.taps;
  for (uint32_t x = 0; x < dst_w; ++x) {
    const v4f* s = row + ax.start[x];
    const float* w = &ax.weights[size_t(x) * taps];
    v4f acc{0, 0, 0, 0};
    for (uint32_t t = 0; t < taps; ++t) acc += s[t] * w[t];
    out[x] = acc;
  }
}

void store_row(const v4f* __restrict acc, uint8_t* __restrict out, uint32_t width) {
  const v4f lo{0, 0, 0, 0}, hi{255, 255, 255, 255}, half{0.5f, 0.5f, 0.5f, 0.5f};
  for (uint32_t x = 0; x < width; ++x) {
    v4f v = acc[x] + half;
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    uint8_t* p = out + size_t(x) * 4;
    for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(v[c]);
  }
}

}  // namespace

std::optional<Filter> filter_named(std::string_view name) {
  if (name == "Nearest") return Filter::Nearest;
  if (name == "Triangle") return Filter::Triangle;
  if (name == "CatmullRom") return Filter::CatmullRom;
  if (name == "Gaussian") return Filter::Gaussian;
  if (name == "Lanczos3") return Filter::Lanczos3;
  return std::nullopt;
}

Result<Picture> resize(const Picture& src, uint32_t width, uint32_t height, Filter filter) {
  const auto too_large = [&] {
    return Error{"image too large to resize to " + std::to_string(width) + "x" + std::to_string(height)};
  };
  const uint32_t c = channels(src.layout);
  uint64_t src_bytes = 0;
  if (!mul_add(uint64_t(src.width) * c, src.height, 0, src_bytes) || src.data.size() < src_bytes)
    return Error{"image buffer smaller than its pixels"};

  Picture out;
  out.width = width;
  out.height = height;
  out.layout = Layout::Rgba;
  uint64_t out_bytes = 0;
  if (!mul_add(uint64_t(width) * 4, height, 0, out_bytes) || out_bytes > kMaxResizeBytes) return too_large();
  if (out_bytes == 0) return out;
  const bool empty_source = src.width == 0 || src.height == 0;

  const Kernel* k = kernel_of(filter);
  Axis ax, ay;
  uint64_t total = out_bytes;
  if (!empty_source) {
    ax.taps = axis_taps(src.width, width, filter, k);
    ay.taps = axis_taps(src.height, height, filter, k);
    // The ring of filtered rows, one source row and one output row of
    // floats, and both axes' weight tables come on top of the result.
    if (!mul_add(uint64_t(ay.taps) * width, sizeof(v4f), total, total) ||
        !mul_add(uint64_t(src.width) + width, sizeof(v4f), total, total) ||
        !mul_add(uint64_t(width) * ax.taps, sizeof(float) + 4, total, total) ||
        !mul_add(uint64_t(height) * ay.taps, sizeof(float) + 4, total, total) || total > kMaxResizeBytes)
      return too_large();
  }

  try {
    // A source without pixels gives transparent black.
    out.data.assign(out_bytes, 0);
    if (empty_source) return out;
    fill_axis(ax, src.width, width, filter, k);
    fill_axis(ay, src.height, height, filter, k);

    // The horizontal pass's rows live in a ring of `taps` rows: the vertical
    // pass's windows only move down, so a row leaves the ring after its last
    // use, and the working set stays in cache.
    const uint32_t ring_rows = ay.taps;
    std::vector<v4f> ring(size_t(ring_rows) * width);
    std::vector<v4f> row(src.width);
    std::vector<v4f> acc(width);
    int64_t next_row = 0;  // the first source row not yet filtered
    for (uint32_t y = 0; y < height; ++y) {
      const uint32_t first = ay.start[y];
      next_row = std::max<int64_t>(next_row, first);
      for (; next_row < int64_t(first) + ring_rows; ++next_row) {
        const uint8_t* s = src.data.data() + size_t(next_row) * src.width * c;
        if (c == 4)
          load_row<4>(s, row.data(), src.width);
        else
          load_row<3>(s, row.data(), src.width);
        horizontal(row.data(), &ring[size_t(next_row % ring_rows) * width], ax, width);
      }
      const float* w = &ay.weights[size_t(y) * ay.taps];
      std::fill(acc.begin(), acc.end(), v4f{0, 0, 0, 0});
      for (uint32_t t = 0; t < ay.taps; ++t) {
        const v4f* __restrict s = &ring[size_t((first + t) % ring_rows) * width];
        v4f* __restrict a = acc.data();
        const float wt = w[t];
        for (uint32_t x = 0; x < width; ++x) a[x] += s[x] * wt;
      }
      store_row(acc.data(), out.data.data() + size_t(y) * width * 4, width);
    }
  } catch (const std::bad_alloc&) {
    return too_large();
  }
  return out;
}

}  // namespace lw::image
