/*
 * Checks the three type lookups: detect_type names a type from leading bytes alone or gives
 * nothing, extension_type maps a name's extension through a fixed table, and content_type combines
 * them for served files. Each test walks a table of cases and prints the input when a case fails.
 */
#include "lw/embed/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(DetectType, RecognisesSignatures) {
  struct Case {
    std::string bytes, type;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n...."s, "image/png"},
      {"\xff\xd8\xff\xe0"s, "image/jpeg"},
      {"GIF89a.."s, "image/gif"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/vnd.microsoft.icon"},
      {"PK\x03\x04...."s, "application/zip"},
      {"\x1f\x8b\x08\x00"s, "application/gzip"},
      {"\x28\xb5\x2f\xfd"s, "application/zstd"},
      {"wOF2...."s, "font/woff2"},
      {"%PDF-1.7\n"s, "application/pdf"},
      {std::string(257, '\0') + "ustar\0"s, "application/x-tar"},
      {"<?xml version=\"1.0\"?><svg/>"s, "text/xml"},
      {"#!/bin/sh\necho\n"s, "text/x-shellscript"},
      {"<!doctype html><html>"s, "text/html"},
      {"\n\t <HTML lang=en>"s, "text/html"},
      {"<div>x</div>"s, "text/html"},
      {"<p class=a>"s, "text/html"},
      {"<!-- c -->"s, "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(lw::embed::detect_type(c.bytes), c.type) << c.bytes;
}

// These inputs get no type: text formats without a fixed signature (scripts, style sheets, JSON),
// a tag cut short, an SVG without an XML prolog, an empty input, and a signature missing its last
// bytes.
TEST(DetectType, LeavesScriptsStyleSheetsAndLookalikesAlone) {
  for (std::string bytes : {"import{a}from\"./a.js\";"s, "@charset \"UTF-8\";:root{}"s, "body{margin:0}"s, "<pre>"s,
                            "<html"s, "<svg xmlns=\"\"/>"s, "{\"a\":1}"s, ""s, "GIF8"s})
    EXPECT_EQ(lw::embed::detect_type(bytes), std::nullopt) << bytes;
}

// Unknown extensions and names without one fall back to text/html, so a route such as recipes/12
// is typed like the page. A name that is only an extension, such as js, still maps by it.
TEST(ExtensionType, FollowsTheTable) {
  struct Case {
    std::string name, type;
  } cases[] = {
      {"a.bin", "application/octet-stream"},
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"a.html", "text/html"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},
      {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},
      {"a.tar.gz", "text/html"},
      {"recipes/12", "text/html"},
      {"js", "text/javascript"},
  };
  for (const auto& c : cases) EXPECT_EQ(lw::embed::extension_type(c.name), c.type) << c.name;
}

// The detected type wins over the name, so a page served for a missing script stays text/html. The
// one exception is an .svg name holding an XML-prolog picture, which keeps image/svg+xml. When
// nothing is detected, the extension decides.
TEST(ContentType, DetectorFirstExceptForSvg) {
  EXPECT_EQ(lw::embed::content_type("page-icon.svg", "<?xml version=\"1.0\"?><svg/>"), "image/svg+xml");
  EXPECT_EQ(lw::embed::content_type("drawing.xml", "<?xml version=\"1.0\"?><svg/>"), "text/xml");
  EXPECT_EQ(lw::embed::content_type("missing.js", "<!doctype html><html>"), "text/html");
  EXPECT_EQ(lw::embed::content_type("photo.txt", "\x89PNG\r\n\x1a\n"), "image/png");
  EXPECT_EQ(lw::embed::content_type("notes.txt", "plain words"), "text/plain");
}

}  // namespace
