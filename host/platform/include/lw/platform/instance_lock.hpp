// One running window per data folder: a lock file in the folder, held until
// the process ends.
#pragma once

#include <string>

#include "lw/result.hpp"

namespace lw::platform {

// NoFolder: the folder cannot be made; whatever uses it next says why.
enum class FolderLock { Held, Busy, NoFolder };

// Creates `folder` when missing and locks the file `name` in it for the rest
// of the process: Held when this process now holds it, Busy when another
// process does. The file is only read, so a read-only one (as a restored
// backup leaves it) locks as well. Any other failure is an error naming the
// file. The lock goes with the process, however it ends.
Result<FolderLock> lock_folder(const std::string& folder, const std::string& name);

}  // namespace lw::platform
