// CRC-32C against the standard check values, both ways of computing it, and
// the command through the plugin.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crc32c.hpp"
#include "lw/crc/service.hpp"
#include "lw/testing.hpp"

namespace lw::crc {
namespace {

// Builds n bytes first, first + step, and so on, each cut to a char, so bytes_from(31, -1, 32)
// gives 31 down to 0.
std::string bytes_from(int first, int step, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(first + step * static_cast<int>(i)));
  return s;
}

TEST(Crc32c, StandardVectorsByTableAndInstruction) {
  EXPECT_EQ(kCrc32cTable[0], 0u);
  EXPECT_EQ(kCrc32cTable[1], 0xF26B8303u);
  struct Case {
    std::string data;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0},
      {"123456789", 0xE3069283u},
      // iSCSI test vectors: 32 zero bytes, 32 bytes 0xFF, 0..31, 31..0.
      {std::string(32, '\0'), 0x8A9136AAu},
      {std::string(32, '\xFF'), 0x62A8AB43u},
      {bytes_from(0, 1, 32), 0x46DD794Eu},
      {bytes_from(31, -1, 32), 0x113FDB5Cu},
  };
  // The instruction path is checked only where the processor has it, while crc32c is checked
  // everywhere.
  const bool hw = crc32c_hardware_available();
  for (const auto& c : cases) {
    EXPECT_EQ(crc32c_by_table(c.data), c.crc) << c.data.size();
    EXPECT_EQ(crc32c(c.data), c.crc) << c.data.size();
    if (hw) {
      EXPECT_EQ(crc32c_by_instruction(c.data), c.crc) << c.data.size();
    }
  }
  // Residue: the message followed by its own CRC (little-endian).
  std::string m = "123456789";
  uint32_t crc = crc32c(m);
  // Appends the CRC low byte first. The CRC over the message plus its CRC, before the final XOR,
  // is a fixed residue for any message.
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(crc >> (8 * i)));
  EXPECT_EQ(crc32c(m) ^ 0xFFFFFFFFu, 0xB798B438u);
}

TEST(Crc32c, InstructionMatchesTableAtEveryLengthAndOffset) {
  if (!crc32c_hardware_available()) GTEST_SKIP() << "no SSE4.2 here";
  // A fixed seed gives the same buffer on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string buf(300, '\0');
  for (auto& ch : buf) ch = static_cast<char>(rng());
  // Offsets 0 to 8 cover every alignment within an 8-byte word, and lengths up to 140 reach both
  // the 8-byte loop and every tail length.
  for (size_t off = 0; off < 9; ++off)
    for (size_t len = 0; off + len <= 140; ++len) {
      std::string_view v(buf.data() + off, len);
      ASSERT_EQ(crc32c_by_instruction(v), crc32c_by_table(v)) << off << "+" << len;
    }
}

TEST(CrcService, ChecksumsUtf8BytesAndRefusesNonText) {
  const Plugin p = plugin();
  testing::TestApp app;
  struct Case {
    Json data;
    std::string answer;
  };
  const Case cases[] = {
      {"", "0"},
      {"123456789", std::to_string(0xE3069283u)},
      // The checksum of the two bytes C3 A9.
      {"\u00e9", std::to_string(0x1BAB8DDCu)},
  };
  for (const auto& c : cases) {
    Reply r = testing::call(p, app, "crc32_iscsi", {{"data", c.data}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, c.answer);
  }
  // A number for data makes the argument reader fail, and its reply names the argument and the
  // command.
  Reply bad = testing::call(p, app, "crc32_iscsi", {{"data", 5}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("invalid args `data` for command `crc32_iscsi`: ", 0), 0u) << bad.text;
  // An unregistered command name gives a failed reply.
  EXPECT_FALSE(testing::call(p, app, "crc32", {{"data", ""}}).ok);
}

}  // namespace
}  // namespace lw::crc
