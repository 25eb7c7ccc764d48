// The download's error texts, which the page receives as the payload of
// the error event.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lw/json.hpp"
#include "lw/result.hpp"

namespace lw::download {

// Counts of one download: the expected size of the whole file and the bytes
// in the partial file so far (a resumed part included).
struct Progress {
  uint64_t total_size = 0;
  uint64_t total_downloaded = 0;

  // {totalSize, totalDownloaded}, in that order.
  Json json() const { return Json{{"totalSize", total_size}, {"totalDownloaded", total_downloaded}}; }
};

// The HTTP client's own text, or a refusal of the address.
inline Error http_error(std::string cause) { return Error{std::move(cause), ErrorKind::Network}; }

// No text, or one without a final file name ("/", a path ending in "..").
inline Error output_file_missing() {
  return Error{"no output file specified, don't know where to save the downloaded file", ErrorKind::Argument};
}

inline Error cannot_create_file(const std::string& path, const std::string& cause) {
  return Error{"could not create file '" + path + "': " + cause, ErrorKind::Io};
}

inline Error cannot_read_partial_size(const std::string& path, const std::string& cause) {
  return Error{"could not read the size of '" + path + "': " + cause, ErrorKind::Io};
}

inline Error cannot_get_content_length() {
  return Error{"cannot get content length in HTTP response", ErrorKind::Network};
}

// An answer outside 2xx is never stored.
inline Error http_status(long status) {
  return Error{"server answered with HTTP status " + std::to_string(status), ErrorKind::Network};
}

// `present`: the partial size; `range`: the answer's content range.
inline Error range_mismatch(uint64_t present, const std::string& range) {
  return Error{"server did not resume at byte " + std::to_string(present) + " (content range '" + range + "')",
               ErrorKind::Network};
}

inline std::string stopped_at(const Progress& p) {
  return "stopped at " + std::to_string(p.total_downloaded) + " of " + std::to_string(p.total_size) + " bytes";
}

inline Error cannot_download_file(const Progress& p) {
  return Error{"failed to read more data from URI, " + stopped_at(p), ErrorKind::Network};
}

// Nothing came for the stall limit; `progress` once the answer's head had come.
inline Error stalled(std::chrono::seconds limit, const std::optional<Progress>& progress) {
  const auto n = limit.count();
  std::string text = "the server sent nothing for " + std::to_string(n) + (n == 1 ? " second" : " seconds");
  if (progress) text += ", " + stopped_at(*progress);
  return Error{std::move(text), ErrorKind::Network};
}

inline Error failed_to_write_to_file(const Progress& p) {
  return Error{"failed to write downloaded chunk to file, " + stopped_at(p), ErrorKind::Io};
}

inline Error failed_to_rename_existing_file() {
  return Error{"failed to backup existing file after download completed", ErrorKind::Io};
}

// `partial`: the partial file.
inline Error failed_to_rename_temp_file(const std::string& partial) {
  return Error{"failed to rename temp file " + partial + " to requested output file", ErrorKind::Io};
}

}  // namespace lw::download
