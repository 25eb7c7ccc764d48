// Little-endian fields of a byte range. A field that does not lie wholly
// inside the range reads as 0, so a wrong offset can never read past it;
// the parsers check lengths before they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lw::zip {

class FieldView {
 public:
  FieldView(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit FieldView(const std::vector<uint8_t>& v) : data_(v.data()), size_(v.size()) {}
  size_t size() const { return size_; }
  // The part [at, at + n), clipped to the range.
  FieldView sub(size_t at, size_t n) const {
    if (at > size_) return FieldView(data_ + size_, 0);
    return FieldView(data_ + at, n < size_ - at ? n : size_ - at);
  }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  uint64_t field(size_t at, size_t width) const {
    if (at > size_ || size_ - at < width) return 0;
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | data_[at + i];
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

inline uint16_t le16(const FieldView& b, size_t at) { return static_cast<uint16_t>(b.field(at, 2)); }
inline uint32_t le32(const FieldView& b, size_t at) { return static_cast<uint32_t>(b.field(at, 4)); }
inline uint64_t le64(const FieldView& b, size_t at) { return b.field(at, 8); }

inline void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace lw::zip
