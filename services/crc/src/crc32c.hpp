// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and
// final XOR 0xFFFFFFFF).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lw::crc {

// The byte-wise table built from the reflected polynomial.
constexpr std::array<uint32_t, 256> kCrc32cTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[i] = c;
  }
  return t;
}();

// Both answer the same; the first is the fallback without SSE4.2.
uint32_t crc32c_by_table(std::string_view bytes);
// Only when the processor has SSE4.2 (crc32c_hardware_available).
uint32_t crc32c_by_instruction(std::string_view bytes);
bool crc32c_hardware_available();

// The instruction where the processor has it, else the table.
uint32_t crc32c(std::string_view bytes);

}  // namespace lw::crc
