#include <gtest/gtest.h>

#include <string>

#include "connection.hpp"
#include "paths.hpp"

namespace lw::database {
namespace {

TEST(ByteColumn, DeclaredTypeDecides) {
  const std::pair<const char*, bool> cases[] = {
      {"BLOB", true},     {"blob", true},     {"LONGBLOB", true}, {"MediumBlob", true},
      {"BLOBINT", false}, {"CHARBLOB", false}, {"TEXTBLOB", false}, {"CLOB", false},
      {"TEXT", false},    {"", false},        {nullptr, false},
  };
  for (auto [decl, bytes] : cases) EXPECT_EQ(is_byte_column(decl), bytes) << (decl ? decl : "(none)");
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
