#pragma once

#include <string_view>

#include "lw/app.hpp"
#include "lw/result.hpp"

namespace lw {

// Scheme and host of the bundle links unless LADLEWISE_BUNDLE_HOST gives others.
inline constexpr const char* kDefaultBundleHost = "https://share.ladlewise.org";

// The configuration compiled into the program; nothing is read at run time.
// Its texts are read by the request parser: a key given twice is refused.
Result<Config> compiled_config();

// One configuration text as the program reads it; the error names what is wrong.
Result<Json> parse_config_json(std::string_view text);

// A script that hands the page its run-time settings before the page's own
// scripts run: the scheme and host of the bundle links (from the environment's
// LADLEWISE_BUNDLE_HOST), in place of the page's built-in ones.
std::string page_settings_script(const std::string& bundle_host);

}  // namespace lw
