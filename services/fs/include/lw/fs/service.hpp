// The file-system service: read, write, list, copy, rename and remove files
// and folders, test for a path and read its metadata, always within the
// scope of permitted paths built by its set-up from the configuration
// ({"scope": [patterns]} or {"scope": {"allow": [...], "deny": [...]}}).
//
// Commands (inline on the main thread, but metadata, which is a task):
//   read_file {path, options}            -> [bytes]
//   read_text_file {path, options}       -> text
//   write_file {path, contents, options} -> null
//   read_dir {path, options}             -> [DiskEntry {path, name, children?}]
//   copy_file {source, destination, options}, rename_file {oldPath, newPath, options},
//   create_dir / remove_dir {path, options}, remove_file {path, options} -> null
//   exists {path, options}               -> boolean
//   metadata {path}                      -> Metadata
// options: {dir: base-directory number} (folders also take {recursive}).
// The event hook admits files and folders dropped on a window.
#pragma once

#include "lw/plugin.hpp"

namespace lw::fs {

Plugin plugin();

}  // namespace lw::fs
