/*
 * Picks the content type of a served file. detect_type first walks a table of byte signatures at
 * fixed offsets and then looks for a leading HTML tag. extension_type looks up the text after the
 * last dot in a table. content_type combines the two, trying the bytes first except for names that
 * end in ".svg". Both tables are constexpr arrays of string_view, so every type returned points
 * into static storage and nothing is allocated.
 */
#include "lw/embed/content_type.hpp"

#include <array>
#include <cctype>

namespace lw::embed {

namespace {

// One signature: the bytes expected at offset, and the type they indicate.
struct Magic {
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
};

using namespace std::string_view_literals;

// Fixed signatures at fixed offsets.
constexpr std::array kMagic{
    // images
    Magic{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Magic{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Magic{0, "GIF87a"sv, "image/gif"},
    Magic{0, "GIF89a"sv, "image/gif"},
    Magic{0, "BM"sv, "image/bmp"},
    Magic{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Magic{0, "II*\x00"sv, "image/tiff"},
    Magic{0, "MM\x00*"sv, "image/tiff"},
    Magic{4, "ftypavif"sv, "image/avif"},
    // archives
    Magic{0, "PK\x03\x04"sv, "application/zip"},
    Magic{0, "PK\x05\x06"sv, "application/zip"},
    Magic{0, "\x1f\x8b"sv, "application/gzip"},
    Magic{0, "BZh"sv, "application/x-bzip2"},
    Magic{0,
          "\xfd"
          "7zXZ\x00"sv,
          "application/x-xz"},
    Magic{0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    Magic{0, "Rar!\x1a\x07"sv, "application/vnd.rar"},
    Magic{0, "\x28\xb5\x2f\xfd"sv, "application/zstd"},
    Magic{257, "ustar"sv, "application/x-tar"},
    // fonts
    Magic{0, "wOFF"sv, "font/woff"},
    Magic{0, "wOF2"sv, "font/woff2"},
    Magic{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Magic{0, "OTTO"sv, "font/otf"},
    // documents
    Magic{0, "%PDF-"sv, "application/pdf"},
    Magic{0, "{\\rtf"sv, "application/rtf"},
    Magic{0, "%!PS-Adobe-"sv, "application/postscript"},
    // text formats
    Magic{0, "<?xml"sv, "text/xml"},
    Magic{0, "#!/"sv, "text/x-shellscript"},
};

// Tags that open an HTML document, each followed by a blank or ">".
constexpr std::array kHtmlTags{
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv,  "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,   "<DIV"sv, "<FONT"sv,
    "<TABLE"sv,         "<A"sv,    "<STYLE"sv, "<TITLE"sv,  "<B"sv,      "<BODY"sv, "<BR"sv,  "<P"sv,
    "<!--"sv,
};

// The size is checked first so compare never reads past the end; input shorter than offset plus
// signature never matches, so a 200-byte file cannot be tar, whose signature sits at 257.
bool starts_with_at(std::string_view bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && bytes.compare(offset, magic.size(), magic) == 0;
}

bool is_html(std::string_view bytes) {
  std::size_t i = 0;
  // Leading blanks of these five kinds are skipped before any tag is compared.
  while (i < bytes.size() &&
         (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\f'))
    ++i;
  std::string_view rest = bytes.substr(i);
  for (std::string_view tag : kHtmlTags) {
    // rest must be longer than the tag so the byte after it can be read; input that is exactly
    // "<HTML" is not taken as HTML.
    if (rest.size() <= tag.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k)
      same = std::toupper(static_cast<unsigned char>(rest[k])) == static_cast<unsigned char>(tag[k]);
    char next = rest[tag.size()];
    // Only a blank or ">" may follow the tag, so "<AUDIO" and "<Bx" do not count as "<A" or "<B";
    // a tab or newline there does not count either.
    if (same && (next == ' ' || next == '>')) return true;
  }
  return false;
}

struct Extension {
  std::string_view ext;
  std::string_view type;
};

// Looked up by exact, case-sensitive match, so "CSS" is not found and falls back to text/html.
constexpr std::array kExtensions{
    Extension{"bin", "application/octet-stream"},
    Extension{"css", "text/css"},
    Extension{"less", "text/css"},
    Extension{"sass", "text/css"},
    Extension{"styl", "text/css"},
    Extension{"csv", "text/csv"},
    Extension{"html", "text/html"},
    Extension{"ico", "image/vnd.microsoft.icon"},
    Extension{"js", "text/javascript"},
    Extension{"mjs", "text/javascript"},
    Extension{"json", "application/json"},
    Extension{"jsonld", "application/ld+json"},
    Extension{"mp4", "video/mp4"},
    Extension{"rtf", "application/rtf"},
    Extension{"svg", "image/svg+xml"},
    Extension{"txt", "text/plain"},
};

}  // namespace

std::optional<std::string_view> detect_type(std::string_view bytes) {
  // The first entry that matches wins; HTML is tried only when no signature does.
  for (const Magic& m : kMagic)
    if (starts_with_at(bytes, m.offset, m.bytes)) return m.type;
  if (is_html(bytes)) return "text/html";
  return std::nullopt;
}

std::string_view extension_type(std::string_view name) {
  auto dot = name.rfind('.');
  // Without a dot the whole name is looked up: "README" looks up "README" and "a.tar.gz" looks up
  // "gz", and both end at text/html since neither is listed.
  std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  for (const Extension& e : kExtensions)
    if (e.ext == ext) return e.type;
  return "text/html";
}

std::string_view content_type(std::string_view name, std::string_view bytes) {
  // An SVG may begin with "<?xml" and would be detected as text/xml, so for these names the bytes
  // are skipped and the table gives image/svg+xml.
  if (!name.ends_with(".svg")) {
    if (auto detected = detect_type(bytes)) return *detected;
  }
  return extension_type(name);
}

}  // namespace lw::embed
