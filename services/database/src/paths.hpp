#pragma once

#include <string>

#include "lw/result.hpp"

namespace lw::database {

// The text handed to SQLite for a "sqlite:" connection text: the rest after
// the first ":" joined to the application-data folder by the page path rule.
Result<std::string> path_mapper(const std::string& folder, const std::string& connstr);

}  // namespace lw::database
