// The download errors and their display texts, which the page receives as
// the payload of the error event.
#pragma once

#include <cstdint>
#include <string>

#include "lw/json.hpp"

namespace lw::download {

// Counts of one download: the expected size of the whole file and the bytes
// in the partial file so far (a resumed part included).
struct Progress {
  uint64_t total_size = 0;
  uint64_t total_downloaded = 0;

  // {totalSize, totalDownloaded}, in that order.
  Json json() const { return Json{{"totalSize", total_size}, {"totalDownloaded", total_downloaded}}; }
};

enum class ErrorKind {
  Http,                        // the HTTP client's own text in `cause`
  OutputFileMissing,           // `path`: the output text, when it names no file
  NotWritable,                 // `path`, optional `cause`
  CannotCreateFile,            // `path`, `cause`
  CannotReadPartialSize,       // `path`, `cause`
  CannotGetContentLength,
  HttpStatus,                  // `status`: an answer outside 2xx is never stored
  RangeMismatch,               // `progress.total_downloaded`: the partial size; `cause`: the answer's range
  CannotDownloadFile,          // `progress`, `cause`
  FailedToWriteToFile,         // `progress`, `cause`
  FailedToRenameExistingFile,  // `cause`
  FailedToRenameTempFile,      // `path`: the partial file, `cause`
};

struct DownloadError {
  ErrorKind kind;
  std::string path;
  std::string cause;
  Progress progress;
  long status = 0;
};

inline std::string display_text(const DownloadError& e) {
  auto stopped = [&] {
    return "stopped at " + std::to_string(e.progress.total_downloaded) + " of " +
           std::to_string(e.progress.total_size) + " bytes";
  };
  switch (e.kind) {
    case ErrorKind::Http: return e.cause;
    case ErrorKind::OutputFileMissing:
      if (!e.path.empty()) return "'" + e.path + "' names no file to save the download as";
      return "no output file specified, don't know where to save the downloaded file";
    case ErrorKind::NotWritable: return "'" + e.path + "' is not writable";
    case ErrorKind::CannotCreateFile: return "could not create file '" + e.path + "': " + e.cause;
    case ErrorKind::CannotReadPartialSize: return "could not read the size of '" + e.path + "': " + e.cause;
    case ErrorKind::CannotGetContentLength: return "cannot get content length in HTTP response";
    case ErrorKind::HttpStatus: return "server answered with HTTP status " + std::to_string(e.status);
    case ErrorKind::RangeMismatch:
      return "server did not resume at byte " + std::to_string(e.progress.total_downloaded) + " (content range '" +
             e.cause + "')";
    case ErrorKind::CannotDownloadFile: return "failed to read more data from URI, " + stopped();
    case ErrorKind::FailedToWriteToFile: return "failed to write downloaded chunk to file, " + stopped();
    case ErrorKind::FailedToRenameExistingFile: return "failed to backup existing file after download completed";
    case ErrorKind::FailedToRenameTempFile:
      return "failed to rename temp file " + e.path + " to requested output file";
  }
  return "download failed";
}

}  // namespace lw::download
