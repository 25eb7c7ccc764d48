// Content types of served files: a small file-type detector over the leading
// bytes, then a table by extension.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace lw::embed {

// The type the leading bytes show (images, archives, fonts, documents, HTML,
// XML, shell scripts); nothing when they show none of those.
std::optional<std::string_view> detect_type(std::string_view bytes);

// The type for the text after the last "." of the name (the whole name when
// it has none); "text/html" for extensions not in the table.
std::string_view extension_type(std::string_view name);

// The type served for a requested name whose answer is `bytes`: the detected
// type unless the name ends with ".svg" (SVG would read as XML), else the
// type by extension.
std::string_view content_type(std::string_view name, std::string_view bytes);

}  // namespace lw::embed
