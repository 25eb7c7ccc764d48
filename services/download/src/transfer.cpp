#include "transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <string_view>

#include "curl_library.hpp"
#include "lw/fd.hpp"
#include "lw/page_path.hpp"

namespace lw::download {

namespace {

using Clock = std::chrono::steady_clock;

// A fast download must not flood the page: progress while the body arrives
// goes out at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct Target {
  std::string path;
  std::string folder;
  std::string name;
};

// The target's folder and file name. Trailing "/" and "." components name
// no file of their own; a root or a final ".." has no file name at all.
std::optional<Target> split_target(std::string path) {
  for (;;) {
    if (path.size() > 1 && path.back() == '/') {
      path.pop_back();
    } else if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0) {
      path.resize(path.size() - 2);
    } else {
      break;
    }
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string name = path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  return Target{std::move(path), std::move(folder), std::move(name)};
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "bytes <first>-<last>/<size>" → first; "bytes */<size>" → size.
std::optional<uint64_t> range_first(std::string_view range) {
  if (!starts_with_ci(range, "bytes ")) return std::nullopt;
  range.remove_prefix(6);
  return parse_u64(range.substr(0, range.find('-')));
}

std::optional<uint64_t> unsatisfied_size(std::string_view range) {
  if (!starts_with_ci(range, "bytes */")) return std::nullopt;
  return parse_u64(range.substr(8));
}

// Why an address of another scheme than http or https is refused; nothing
// for those two and for a text without a scheme, which the client judges.
std::optional<std::string> refused_scheme(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = uri.substr(0, colon);
  for (char ch : scheme)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.') return std::nullopt;
  if ((scheme.size() == 4 && starts_with_ci(scheme, "http")) || (scheme.size() == 5 && starts_with_ci(scheme, "https")))
    return std::nullopt;
  return "the scheme '" + std::string(scheme) + "' is not allowed, only http and https";
}

struct Transfer {
  Transfer(int fd, bool range_asked, uint64_t present, std::chrono::seconds stall_limit,
           const std::atomic<bool>& cancel, const std::function<void(const Progress&)>& progress)
      : fd(fd),
        range_asked(range_asked),
        present(present),
        stall_limit(stall_limit),
        cancel(cancel),
        progress(progress) {
    counts.total_downloaded = present;
  }

  int fd;
  bool range_asked;
  uint64_t present;
  std::chrono::seconds stall_limit;
  const std::atomic<bool>& cancel;
  const std::function<void(const Progress&)>& progress;
  // When the server last sent anything, head or body.
  Clock::time_point last_received = Clock::now();

  // The response being read; a redirect or an interim answer starts another.
  long status = 0;
  std::optional<uint64_t> length;
  bool chunked = false;
  bool location = false;
  std::string content_range;
  // Where the last redirect pointed: the client refuses a scheme other than
  // http and https with a text about the address's format.
  std::string redirect_to;

  bool head_done = false;
  // A 416 for a complete partial file: its body is no part of the file.
  bool discard = false;
  Progress counts;
  Clock::time_point last_progress;
  // What the last report said, so an idle tick reports only news.
  uint64_t reported_downloaded = 0;
  std::optional<Error> error;
  bool cancelled = false;

  void report() {
    last_progress = Clock::now();
    reported_downloaded = counts.total_downloaded;
    progress(counts);
  }

  void report_news() {
    if (!head_done || discard || error) return;
    if (counts.total_downloaded == reported_downloaded || counts.total_downloaded >= counts.total_size) return;
    if (Clock::now() - last_progress >= kProgressInterval) report();
  }

  // The final answer's head: decides whether and where its body is written.
  bool on_head(const std::string& partial) {
    head_done = true;
    const bool success = status >= 200 && status < 300;
    if (range_asked && status == 206) {
      // Appending is right only when the answer continues where the partial
      // file ends.
      auto first = range_first(content_range);
      if (!first || *first != present) {
        error = range_mismatch(present, content_range);
        return false;
      }
    } else if (range_asked && status == 416) {
      // Nothing left to send: complete only if the partial file has the
      // whole size.
      auto size = unsatisfied_size(content_range);
      if (!size || *size != present) {
        error = http_status(status);
        return false;
      }
      counts = Progress{present, present};
      discard = true;
      return true;
    } else if (range_asked && success) {
      // The whole body came instead of the rest: the partial file starts anew.
      if (::ftruncate(fd, 0) != 0) {
        error = cannot_create_file(partial, os_error("", errno));
        return false;
      }
      present = 0;
    } else if (!success) {
      error = http_status(status);
      return false;
    }
    if (!length) {
      error = cannot_get_content_length();
      return false;
    }
    counts = Progress{present + *length, present};
    // The event that reaches the total waits for the final rename.
    if (counts.total_downloaded < counts.total_size) report();
    return true;
  }

  size_t on_header(std::string_view line, const std::string& partial) {
    last_received = Clock::now();
    if (starts_with_ci(line, "http/")) {
      status = 0;
      length.reset();
      chunked = false;
      location = false;
      content_range.clear();
      const size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        auto code = parse_u64(line.substr(space + 1, 3));
        if (code) status = static_cast<long>(*code);
      }
      return line.size();
    }
    if (trim(line).empty()) {
      // Interim answers and redirects the client follows have heads of
      // their own; only the last one describes the body.
      if (status < 200 || (status >= 300 && status < 400 && location)) return line.size();
      return on_head(partial) ? line.size() : 0;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    const std::string_view value = trim(line.substr(colon + 1));
    const std::string_view name = line.substr(0, colon);
    auto is = [&](std::string_view n) { return name.size() == n.size() && starts_with_ci(name, n); };
    if (is("content-length")) {
      length = parse_u64(value);
    } else if (is("transfer-encoding")) {
      chunked = true;
    } else if (is("content-range")) {
      content_range = std::string(value);
    } else if (is("location")) {
      location = true;
      redirect_to = std::string(value);
    }
    if (chunked) length.reset();
    return line.size();
  }

  size_t on_body(const char* data, size_t n) {
    last_received = Clock::now();
    if (discard) return n;
    if (auto w = write_all(fd, std::string_view(data, n)); !w) {
      error = failed_to_write_to_file(counts);
      return 0;
    }
    counts.total_downloaded += n;
    if (counts.total_downloaded < counts.total_size && Clock::now() - last_progress >= kProgressInterval) report();
    if (cancel.load(std::memory_order_relaxed)) {
      cancelled = true;
      return 0;
    }
    return n;
  }

  // Called by the client also while nothing arrives (about once a second),
  // so a stalled connection can still be cancelled, ends once nothing came
  // for the stall limit, and bytes that came just after a report are
  // reported without waiting for a write that may never come.
  int on_tick() {
    if (cancel.load(std::memory_order_relaxed)) {
      cancelled = true;
      return 1;
    }
    if (Clock::now() - last_received >= stall_limit) {
      error = stalled(stall_limit, head_done ? std::optional<Progress>(counts) : std::nullopt);
      return 1;
    }
    report_news();
    return 0;
  }
};

}  // namespace

Result<void> transfer(const TransferRequest& request, const std::atomic<bool>& cancel,
                      const std::function<void(const Progress&)>& progress) {
  if (request.output_file.empty()) return output_file_missing();
  // A relative text is joined to the application-data folder.
  auto joined = page_path(request.output_file, request.app_data);
  if (!joined) return std::move(joined).error();
  auto target = split_target(std::move(*joined));
  if (!target) return output_file_missing();
  if (auto w = writable_folder(target->folder); !w) return std::move(w).error();

  if (auto refused = refused_scheme(request.uri)) return http_error(*refused);

  const Result<CurlLibrary>& loaded = curl_library();
  if (!loaded) return http_error(loaded.error().message);
  const CurlLibrary& lib = *loaded;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) return http_error("cannot create the HTTP client");

  // The id keeps to name characters, so the partial file stays beside the target.
  auto partial_path = page_name(target->name + "_" + request.id, target->folder);
  if (!partial_path) return std::move(partial_path).error();
  const std::string partial = std::move(*partial_path);
  const bool append = request.resume && exists(partial);
  UniqueFd file(append ? ::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                       : ::open(partial.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) return append ? not_writable(partial) : cannot_create_file(partial, os_error("", errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return cannot_read_partial_size(partial, os_error("", errno));
  const uint64_t present = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;

  Transfer t(file.get(), request.resume, present, request.stall_limit, cancel, progress);
  struct Sink {
    Transfer* t;
    const std::string* partial;
  } sink{&t, &partial};

  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  lib.easy_setopt(c, CURLOPT_URL, request.uri.c_str());
  // Only http and https, also where a redirect points.
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // A proxy's own answer to a tunnel request is no head of the resource.
  lib.easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, lib.slist_free_all);
  if (request.resume) {
    const std::string range = "Range: bytes=" + std::to_string(present) + "-";
    headers.reset(lib.slist_append(nullptr, range.c_str()));
    lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  }
  lib.easy_setopt(
      c, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        auto* s = static_cast<Sink*>(user);
        return s->t->on_header(std::string_view(data, n), *s->partial);
      });
  lib.easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  lib.easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        return static_cast<Transfer*>(user)->on_body(data, n);
      });
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  lib.easy_setopt(
      c, CURLOPT_XFERINFOFUNCTION, +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        return static_cast<Transfer*>(user)->on_tick();
      });
  lib.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = lib.easy_perform(c);
  if (t.error) return std::move(*t.error);
  if (t.cancelled) return {};
  if (rc != CURLE_OK || !t.head_done) {
    std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(lib.easy_strerror(rc));
    if (auto refused = refused_scheme(t.redirect_to); refused && !t.head_done)
      return http_error("redirect to '" + t.redirect_to + "' refused: " + *refused);
    if (!t.head_done) return http_error(std::move(text));
    return cannot_download_file(t.counts);
  }

  if (exists(target->path)) {
    auto backup = page_name(target->name + "_backup", target->folder);
    if (!backup || ::rename(target->path.c_str(), backup->c_str()) != 0) return failed_to_rename_existing_file();
  }
  if (::rename(partial.c_str(), target->path.c_str()) != 0) return failed_to_rename_temp_file(partial);
  // Only now: the page's completion may read the file.
  t.report();
  return {};
}

}  // namespace lw::download
