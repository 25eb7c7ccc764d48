/*
 * Checks two helpers: is_byte_column picks byte columns by declared type, and path_mapper resolves
 * a "sqlite:" connection text against a data folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "connection.hpp"
#include "paths.hpp"

namespace lw::database {
namespace {

TEST(ByteColumn, DeclaredTypeDecides) {
  // Case is ignored, but "BLOB" only counts in certain places: "TEXTBLOB" and "BLOBINT" do not,
  // and a null pointer gives false.
  const std::pair<const char*, bool> cases[] = {
      {"BLOB", true},     {"blob", true},      {"LONGBLOB", true},  {"MediumBlob", true},
      {"BLOBINT", false}, {"CHARBLOB", false}, {"TEXTBLOB", false}, {"CLOB", false},
      {"TEXT", false},    {"", false},         {nullptr, false},
  };
  for (auto [decl, bytes] : cases) EXPECT_EQ(is_byte_column(decl), bytes) << (decl ? decl : "(none)");
}

TEST(PathMapper, LinuxPaths) {
  const std::string folder = "/home/u/.local/share/app";
  EXPECT_EQ(path_mapper(folder, "sqlite:platewright.db").value(), "sqlite:/home/u/.local/share/app/platewright.db");
  EXPECT_EQ(path_mapper(folder, "sqlite:/tmp/x.db").value(), "sqlite:/tmp/x.db");
  EXPECT_EQ(path_mapper(folder, "sqlite:sub/x.db").value(), "sqlite:/home/u/.local/share/app/sub/x.db");
  EXPECT_EQ(path_mapper(folder, "sqlite:").value(), "sqlite:/home/u/.local/share/app");
  EXPECT_EQ(path_mapper(folder + "/", "sqlite:a:b.db").value(), "sqlite:/home/u/.local/share/app/a:b.db");
  // The explicit length 13 keeps the embedded NUL, which path_mapper refuses with an Argument
  // error.
  EXPECT_EQ(path_mapper(folder, std::string("sqlite:a\0b.db", 13)).error().kind, ErrorKind::Argument);
}

}  // namespace
}  // namespace lw::database
