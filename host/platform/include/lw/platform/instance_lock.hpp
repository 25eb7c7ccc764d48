// One running window per data folder: a lock file in the folder, held until
// the process ends.
#pragma once

#include <string>

#include "lw/result.hpp"

namespace lw::platform {

enum class FolderLock { Held, Busy };

// Creates `folder` when missing and locks the file `name` in it for the rest
// of the process: Held when this process now holds it, Busy when another
// process does. The lock goes with the process, however it ends.
Result<FolderLock> lock_folder(const std::string& folder, const std::string& name);

}  // namespace lw::platform
