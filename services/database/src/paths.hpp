#pragma once

#include <string>

namespace lw::database {

// The text handed to SQLite for a "sqlite:" connection text: the rest after
// the first ":" joined to the application-data folder.
std::string path_mapper(const std::string& folder, const std::string& connstr);

}  // namespace lw::database
