// The entry methods over their libraries: zlib (raw deflate), libbz2 and
// libzstd; stored is a plain copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "lw/result.hpp"

namespace lw::zip {

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes from in (consumed: how much was taken) into out; `last` says no
  // input follows this. `end` is set once the stream has ended; after that
  // every call answers 0 with `end` set.
  virtual Result<size_t> decode(const uint8_t* in, size_t in_len, bool last, size_t& consumed, uint8_t* out,
                                size_t out_len, bool& end) = 0;
};

// Null for a method this container does not read.
std::unique_ptr<Decoder> make_decoder(uint16_t method);

using Sink = std::function<Result<void>(const uint8_t*, size_t)>;

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual Result<void> encode(const uint8_t* in, size_t n, const Sink& sink) = 0;
  // Flushes the rest of the stream.
  virtual Result<void> finish(const Sink& sink) = 0;
};

// Whether the method accepts the level (nothing: the method's default).
bool level_accepted(uint16_t method, std::optional<int> level);
// For stored, deflate, bzip2 and Zstandard, with an accepted level.
Result<std::unique_ptr<Encoder>> make_encoder(uint16_t method, std::optional<int> level);

}  // namespace lw::zip
