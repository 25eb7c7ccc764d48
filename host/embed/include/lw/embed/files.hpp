// The page's files, carried inside the program as Brotli streams, and the
// mapping of a request under the application's origin to one of them.
// Plain C++: the window host hands requests in and writes responses out.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lw::embed {

// One embedded file: its key ("/" + path components joined by "/") and its
// bytes compressed as one Brotli stream.
struct File {
  std::string_view key;
  std::span<const unsigned char> compressed;
};

class FileTable {
 public:
  explicit FileTable(std::vector<File> files);

  // The file's decompressed bytes; nothing for an absent key or a stream
  // that does not decompress. Decompresses anew on every call.
  std::optional<std::string> get(std::string_view key) const;

  const std::vector<File>& files() const { return files_; }

 private:
  std::vector<File> files_;  // sorted by key
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The decompressed bytes of one Brotli stream; nothing when it is not a
// complete, valid stream.
std::optional<std::string> decompress(std::span<const unsigned char> stream);

// The file name a requested address asks for: its path without one trailing
// "/", percent-decoded (invalid UTF-8 becomes U+FFFD), without the leading
// "/"; "index.html" for the empty path.
std::string request_name(std::string_view address);

// "/" followed by the name's components ("/" and "\" separate them, empty
// ones are dropped) joined with "/".
std::string key_of(std::string_view name);

// The page's content policy: its own origin for everything, and for pictures
// also data:, blob: and the bundle host's origin (left out when it is no
// plain scheme://host[:port] address).
std::string content_policy(std::string_view bundle_host);

// Answers one request of the browser view. Any path that names no file gets
// the page shell, so the page can handle its own routes. A non-empty `policy`
// goes out as the Content-Security-Policy header.
Response serve(const FileTable& table, std::string_view address, std::string_view origin, std::string_view policy = {});

// The table built from the page's build output.
const FileTable& embedded_files();

// The default window icon: 32 by 32 pixels, RGBA, rows top to bottom.
inline constexpr int kWindowIconSize = 32;
std::span<const unsigned char> window_icon_rgba();

}  // namespace lw::embed
