// The table generated from the page's build output.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "lw/embed/files.hpp"

namespace {

const std::string kOrigin = "ladlewise://localhost";

// Runs over the real generated table. Every listed key must decompress through get, and exactly
// one hashed script and one style sheet must exist. The shell page must link both, along with the
// app mount point and the page icon.
TEST(EmbeddedFiles, HoldsThePageAndNamesItsHashedFiles) {
  const auto& table = lw::embed::embedded_files();
  std::set<std::string> scripts, styles;
  for (const auto& f : table.files()) {
    std::string key(f.key);
    EXPECT_TRUE(table.get(key).has_value()) << key;
    if (std::regex_match(key, std::regex(R"(/assets/index-[\w-]+\.js)"))) scripts.insert(key);
    if (std::regex_match(key, std::regex(R"(/assets/index-[\w-]+\.css)"))) styles.insert(key);
  }
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_EQ(styles.size(), 1u);

  auto shell = table.get("/index.html");
  ASSERT_TRUE(shell);
  EXPECT_NE(shell->find("<script type=\"module\" crossorigin src=\"" + *scripts.begin() + "\">"), std::string::npos);
  EXPECT_NE(shell->find("href=\"" + *styles.begin() + "\""), std::string::npos);
  EXPECT_NE(shell->find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(shell->find("<link rel=\"icon\" type=\"image/svg+xml\" href=\"/page-icon.svg\""), std::string::npos);

  struct Case {
    std::string path, type;
  } cases[] = {
      {"/index.html", "text/html"},      {*scripts.begin(), "text/javascript"},
      {*styles.begin(), "text/css"},     {"/page-icon.svg", "image/svg+xml"},
      {"/loading.svg", "image/svg+xml"}, {"/favicon.ico", "image/vnd.microsoft.icon"},
  };
  for (const auto& c : cases) {
    // serve must return the same bytes that get decompresses, typed by the served path.
    auto r = lw::embed::serve(table, kOrigin + c.path, kOrigin);
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.body, table.get(c.path)) << c.path;
  }
}

// The icon is 32 by 32 pixels of four bytes each. The loop reads every fourth byte from index 3,
// the alpha channel, and counts fully opaque pixels, which must be more than 100 but fewer than
// all 1024.
TEST(EmbeddedFiles, WindowIconIsA32PixelPicture) {
  auto icon = lw::embed::window_icon_rgba();
  ASSERT_EQ(icon.size(), 32u * 32u * 4u);
  int opaque = 0;
  for (std::size_t i = 3; i < icon.size(); i += 4) opaque += icon[i] == 255;
  EXPECT_GT(opaque, 100);
  EXPECT_LT(opaque, 32 * 32);  // corners are transparent
}

}  // namespace
