/*
 * Tests the embedded file layer on a small hand-built table of brotli streams. request_name turns
 * an address into a decoded path, key_of turns that path into a table key, and FileTable::get
 * decompresses a stored stream. serve combines these with fallbacks to answer a request with
 * status, body, type and headers. content_policy builds the policy text that serve may attach as a
 * header.
 */
#include "lw/embed/files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <string>

namespace {

using lw::embed::File;
using lw::embed::FileTable;

// Compresses at quality 5 into a buffer sized by the encoder's worst-case bound plus slack. size
// goes in as the buffer's capacity and comes back as the bytes written, so the resize trims the
// rest.
std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string kShell = "<!doctype html>\n<html lang=\"en\"><body><div id=\"app\"></div></body></html>\n";
const std::string kScript = "console.log('script')\n";
const std::string kStyle = "body{margin:0}\n";
const std::string kSvg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>";
const std::string kIco = std::string("\x00\x00\x01\x00\x01\x00", 6) + "icon";
const std::string kDocs = "<!doctype html><p>docs</p>";
const std::string kAbout = "<!doctype html><p>about</p>";

// A table like the embedded one, with a folder page, a page reached by
// adding ".html" and a file whose stream is broken.
struct Fixture {
  // A list never moves its elements on push_back, so each span made in make() keeps pointing at
  // live bytes; a vector could reallocate and leave earlier spans dangling.
  std::list<std::string> streams;  // stable storage for the spans
  FileTable table;

  // streams is declared before table, so it is already constructed when make() runs in table's
  // initializer.
  Fixture() : table(make()) {}

  std::vector<File> make() {
    auto add = [&](std::string_view key, const std::string& stream) {
      streams.push_back(stream);
      const auto& s = streams.back();
      return File{key, {reinterpret_cast<const unsigned char*>(s.data()), s.size()}};
    };
    std::string broken = brotli(kScript);
    // Keeping only the first half of a valid stream makes it fail to decompress, so get reports
    // nothing and serve falls back to the shell.
    broken.resize(broken.size() / 2);
    return {add("/index.html", brotli(kShell)),
            add("/assets/index-1a2b.js", brotli(kScript)),
            add("/assets/index-3c4d.css", brotli(kStyle)),
            add("/page-icon.svg", brotli(kSvg)),
            add("/favicon.ico", brotli(kIco)),
            add("/docs/index.html", brotli(kDocs)),
            add("/about.html", brotli(kAbout)),
            add("/broken.js", broken)};
  }
};

const std::string kOrigin = "ladlewise://localhost";

// The path part is percent-decoded into UTF-8 with invalid bytes replaced, and one leading slash
// is dropped. Query and fragment are cut, and an empty path becomes index.html. A percent sign not
// followed by two hex digits stays literal.
TEST(RequestName, MapsThePathPartOfTheAddress) {
  struct Case {
    std::string address, name;
  } cases[] = {
      {"ladlewise://localhost", "index.html"},
      {"ladlewise://localhost/", "index.html"},
      {"ladlewise://localhost/index.html", "index.html"},
      {"ladlewise://localhost/assets/", "assets"},
      {"ladlewise://localhost/assets//", "assets/"},  // only one "/" is dropped
      {"ladlewise://localhost/index%2Ehtml", "index.html"},
      {"ladlewise://localhost/a%20b", "a b"},
      {"ladlewise://localhost/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"ladlewise://localhost/%FF", "\xEF\xBF\xBD"},
      {"ladlewise://localhost/%E2%82x", "\xEF\xBF\xBDx"},  // one replacement for a cut-off sequence
      {"ladlewise://localhost/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"ladlewise://localhost/100%", "100%"},
      {"ladlewise://localhost/%zz", "%zz"},
      {"ladlewise://localhost/app.js?v=2#top", "app.js"},
      {"ladlewise://localhost?x=1", "index.html"},
      // Without a leading "/" nothing is cut off.
      {"index.html", "index.html"},
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(lw::embed::request_name(c.address), c.name) << c.address;
}

// Keys start with one slash, and doubled slashes and backslashes become single slashes. Dot-dot
// segments stay literal, so a path through them matches no stored key.
TEST(KeyOf, JoinsPathComponents) {
  EXPECT_EQ(lw::embed::key_of("index.html"), "/index.html");
  EXPECT_EQ(lw::embed::key_of("assets//index.js"), "/assets/index.js");
  EXPECT_EQ(lw::embed::key_of("assets\\index.js"), "/assets/index.js");
  EXPECT_EQ(lw::embed::key_of("assets/../index.html"), "/assets/../index.html");
  EXPECT_EQ(lw::embed::key_of("docs//index.html"), "/docs/index.html");
}

// A name without a file is tried as name.html and as name/index.html, so /about and /docs reach
// their pages. Anything still unmatched gets the shell with status 200 and the type detected from
// its bytes; this includes a dot-dot path and a stream that fails to decompress.
TEST(Serve, MapsRequestsToFilesAndTypes) {
  Fixture f;
  struct Case {
    std::string path;
    const std::string* body;
    std::string type;
  } cases[] = {
      {"", &kShell, "text/html"},
      {"/", &kShell, "text/html"},
      {"/index.html", &kShell, "text/html"},
      {"/index", &kShell, "text/html"},
      {"/index%2ehtml", &kShell, "text/html"},
      {"/assets/index-1a2b.js", &kScript, "text/javascript"},
      {"/assets//index-1a2b.js", &kScript, "text/javascript"},
      {"/assets\\index-1a2b.js", &kScript, "text/javascript"},
      {"/assets/index-3c4d.css", &kStyle, "text/css"},
      {"/page-icon.svg", &kSvg, "image/svg+xml"},
      {"/favicon.ico", &kIco, "image/vnd.microsoft.icon"},
      {"/about", &kAbout, "text/html"},
      {"/docs", &kDocs, "text/html"},
      {"/docs/", &kDocs, "text/html"},
      // Everything that names no file gets the shell, typed by its content.
      {"/assets/", &kShell, "text/html"},
      {"/recipes/12", &kShell, "text/html"},
      {"/missing.js", &kShell, "text/html"},
      {"/missing.css", &kShell, "text/html"},
      {"/assets/../assets/index-1a2b.js", &kShell, "text/html"},
      {"/broken.js", &kShell, "text/html"},
  };
  for (const auto& c : cases) {
    auto r = lw::embed::serve(f.table, kOrigin + c.path, kOrigin);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, *c.body) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
  }
}

// Without a policy argument the headers are exactly these two, in this order.
TEST(Serve, SendsTypeAndOriginHeaders) {
  Fixture f;
  auto r = lw::embed::serve(f.table, kOrigin + "/assets/index-1a2b.js", kOrigin);
  using H = std::pair<std::string, std::string>;
  EXPECT_EQ(r.headers, (std::vector<H>{{"Content-Type", "text/javascript"}, {"Access-Control-Allow-Origin", kOrigin}}));
}

// The fallback needs /index.html in the table; without it, a request naming no file is answered
// with 404.
TEST(Serve, WithoutAShellAMissingPathIsNotFound) {
  std::string stream = brotli(kScript);
  FileTable table({File{"/app.js", {reinterpret_cast<const unsigned char*>(stream.data()), stream.size()}}});
  EXPECT_EQ(lw::embed::serve(table, kOrigin + "/app.js", kOrigin).status, 200);
  EXPECT_EQ(lw::embed::serve(table, kOrigin + "/", kOrigin).status, 404);
}

// Decompression must consume exactly one finished stream. A cut-off end, trailing bytes or input
// that is not brotli give nothing, while an empty stream decodes to an empty string.
TEST(Decompress, AcceptsOnlyOneCompleteStream) {
  auto span = [](const std::string& s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  // Far larger than its stream, so the buffer has to grow many times.
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i % 97) + "\n";
  std::string stream = brotli(big);
  ASSERT_LT(stream.size() * 20, big.size());
  EXPECT_EQ(lw::embed::decompress(span(stream)), big);
  // An empty result counts as success, distinct from nullopt.
  EXPECT_EQ(lw::embed::decompress(span(brotli(""))), std::string());

  EXPECT_EQ(lw::embed::decompress(span(stream.substr(0, stream.size() - 3))), std::nullopt);
  EXPECT_EQ(lw::embed::decompress(span(stream + "junk")), std::nullopt);
  EXPECT_EQ(lw::embed::decompress(span(std::string("not brotli at all"))), std::nullopt);
}

// get takes the key exactly as stored: no slash is added, folders are not resolved to their index
// page, and a stream that fails to decompress gives nothing.
TEST(FileTable, GetsByExactKey) {
  Fixture f;
  EXPECT_EQ(f.table.get("/index.html"), kShell);
  EXPECT_EQ(f.table.get("index.html"), std::nullopt);
  EXPECT_EQ(f.table.get("/assets"), std::nullopt);
  EXPECT_EQ(f.table.get("/broken.js"), std::nullopt);
}

TEST(ContentPolicy, PicturesFromTheBundleHostsOriginOnly) {
  struct Case {
    std::string host, pictures;
  };
  const Case cases[] = {
      {"https://share.example.org", "'self' data: blob: https://share.example.org"},
      {"http://127.0.0.1:8123/some/path?x", "'self' data: blob: http://127.0.0.1:8123"},
      {"http://127.0.0.1:1; script-src *", "'self' data: blob:"},
      {"http://a.org,https://b.org", "'self' data: blob:"},
      {"no-scheme.org", "'self' data: blob:"},
      {"", "'self' data: blob:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lw::embed::content_policy(c.host),
              "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src " + c.pictures +
                  "; object-src 'none'; base-uri 'self'; form-action 'self'")
        << c.host;
  }
}

// When serve gets a policy as its fourth argument, every response carries it, the shell fallback
// for unknown routes included.
TEST(ContentPolicy, GoesOutWithEveryServedFile) {
  Fixture f;
  for (const std::string path : {"/", "/app.js", "/no/such/route"}) {
    auto r = lw::embed::serve(f.table, kOrigin + path, kOrigin, "default-src 'self'");
    EXPECT_TRUE(std::find(r.headers.begin(), r.headers.end(),
                          std::pair<std::string, std::string>{"Content-Security-Policy", "default-src 'self'"}) !=
                r.headers.end())
        << path;
  }
}

}  // namespace
