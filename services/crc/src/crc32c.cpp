/*
 * Computes CRC-32C either byte by byte through the shared table or with the SSE4.2 crc32
 * instruction. crc32c probes the processor once per process and picks the path. Off x86-64, the
 * instruction path is the table.
 */
#include "crc32c.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace lw::crc {

uint32_t crc32c_by_table(std::string_view bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = kCrc32cTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t crc32c_by_instruction(std::string_view bytes) {
  uint64_t c = 0xFFFFFFFFu;
  const char* p = bytes.data();
  size_t n = bytes.size();
  // Eight bytes per instruction, with memcpy so input at any alignment can be read. The 0 to 7
  // bytes left go one at a time.
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  for (; n > 0; ++p, --n) c32 = _mm_crc32_u8(c32, static_cast<unsigned char>(*p));
  return c32 ^ 0xFFFFFFFFu;
}

bool crc32c_hardware_available() { return __builtin_cpu_supports("sse4.2"); }
#else
uint32_t crc32c_by_instruction(std::string_view bytes) { return crc32c_by_table(bytes); }
bool crc32c_hardware_available() { return false; }
#endif

uint32_t crc32c(std::string_view bytes) {
  static const bool hardware = crc32c_hardware_available();
  return hardware ? crc32c_by_instruction(bytes) : crc32c_by_table(bytes);
}

}  // namespace lw::crc
