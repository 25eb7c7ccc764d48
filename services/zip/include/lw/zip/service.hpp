// The zip service: archives read and written by handle, in two handle tables
// (readers, writers).
//
// Commands (each a task on the runtime):
//   read {filePath}                                   -> reader handle
//   zip_len {readerHandle}                            -> number of entries
//   zip_file_by_index {readerHandle, fileIndex}       -> ZipFileInfo
//   extract_file {readerHandle, fileIndex, targetFile, overwrite} -> null
//   close {readerHandle}                              -> null
//   write {targetFile, overwrite}                     -> writer handle
//   add_file {writerHandle, targetFile, inZipPath, compressionMethod, compressionLevel} -> null
//   finish {writerHandle}                             -> null
// Relative paths are taken in the application-data folder.
#pragma once

#include "lw/plugin.hpp"

namespace lw::zip {

Plugin plugin();

}  // namespace lw::zip
