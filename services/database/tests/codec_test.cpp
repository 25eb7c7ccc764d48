#include <gtest/gtest.h>

#include <string>

#include "connection.hpp"
#include "json_text.hpp"
#include "lw/database/base64.hpp"
#include "paths.hpp"

namespace lw::database {
namespace {

std::string encode(std::string_view s) { return base64_encode(s.data(), s.size()); }

std::string decode_text(std::string_view b64) {
  auto r = base64_decode(b64);
  if (!r) return "ERR " + r.error().message;
  return std::string(r->begin(), r->end());
}

TEST(Base64, KnownVectorsAndRoundTrip) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, b64] : vectors) {
    EXPECT_EQ(encode(plain), b64);
    EXPECT_EQ(decode_text(b64), plain);
  }
  std::string all;
  for (int i = 0; i < 256 * 3 + 2; ++i) all.push_back(static_cast<char>(i * 7));
  for (size_t n = 0; n < all.size(); n += 37) EXPECT_EQ(decode_text(encode(all.substr(0, n))), all.substr(0, n));
}

TEST(Base64, StrictDecoderRefusesWithItsMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"Q", "Encoded text cannot have a 6-bit remainder."},
      {"QUJDR", "Encoded text cannot have a 6-bit remainder."},
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUJD=", "Invalid padding"},
      {"QR==", "Invalid last symbol 'R', offset 1."},
      {"QUJ=", "Invalid last symbol 'J', offset 2."},
      {"Zm9v YQ==", "Invalid symbol ' ', offset 4."},
      {"Zm9v====", "Invalid symbol '=', offset 4."},
      {"ab-_", "Invalid symbol '-', offset 2."},
      {"Zm9v\nYQ==", "Invalid symbol 0x0a, offset 4."},
  };
  for (auto [text, message] : cases) EXPECT_EQ(decode_text(text), std::string("ERR ") + message) << text;
}

TEST(ByteColumn, DeclaredTypeDecides) {
  const std::pair<const char*, bool> cases[] = {
      {"BLOB", true},     {"blob", true},     {"LONGBLOB", true}, {"MediumBlob", true},
      {"BLOBINT", false}, {"CHARBLOB", false}, {"TEXTBLOB", false}, {"CLOB", false},
      {"TEXT", false},    {"", false},        {nullptr, false},
  };
  for (auto [decl, bytes] : cases) EXPECT_EQ(is_byte_column(decl), bytes) << (decl ? decl : "(none)");
}

TEST(JsonText, StringsAndUtf8) {
  const std::string text = "a\"b\\c\n\t\x01\x1f\x7f é";
  std::string out;
  append_json_string(out, text);
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f \xc3\xa9\"");
  EXPECT_EQ(Json::parse(out).get<std::string>(), text);

  EXPECT_TRUE(valid_utf8("plain ascii text, longer than eight"));
  EXPECT_TRUE(valid_utf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x8d\xb2"));  // é € 🍲
  EXPECT_TRUE(valid_utf8(std::string_view("\0", 1)));
  const char* invalid[] = {"\xff", "\xc3", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                           "abcdefgh\x80"};
  for (const char* s : invalid) EXPECT_FALSE(valid_utf8(s)) << s;
}

TEST(PathMapper, LinuxPaths) {
  const std::string folder = "/home/u/.local/share/app";
  EXPECT_EQ(path_mapper(folder, "sqlite:platewright.db"), "sqlite:/home/u/.local/share/app/platewright.db");
  EXPECT_EQ(path_mapper(folder, "sqlite:/tmp/x.db"), "sqlite:/tmp/x.db");
  EXPECT_EQ(path_mapper(folder, "sqlite:sub/x.db"), "sqlite:/home/u/.local/share/app/sub/x.db");
  EXPECT_EQ(path_mapper(folder, "sqlite:"), "sqlite:/home/u/.local/share/app");
  EXPECT_EQ(path_mapper(folder + "/", "sqlite:a:b.db"), "sqlite:/home/u/.local/share/app/a:b.db");
}

}  // namespace
}  // namespace lw::database
