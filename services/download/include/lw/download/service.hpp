// The download service: fetches one http or https URI into a file beside
// its partial file ("<name>_<id>"), keeping a backup of a replaced target
// ("<name>_backup"), and reports through events named after the download id:
//   "download:progress-<id>"  {totalSize, totalDownloaded}
//   "download:error-<id>"     the error's text
//   "download:cancel-<id>"    sent by the page to stop it
//
// Command (a task): download {uri, outputFile, downloadId, resume} -> 0 once
// the download has ended (completed, failed or cancelled).
#pragma once

#include "lw/plugin.hpp"

namespace lw::download {

Plugin plugin();

}  // namespace lw::download
