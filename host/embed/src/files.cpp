/*
 * Serves the page files embedded in the program. FileTable keeps its File entries sorted by key
 * and decompresses the Brotli stream anew on each lookup. serve turns an address into a name with
 * request_name: the path only, without a trailing slash, percent-decoded and without its leading
 * slash. It then tries the keys key_of builds for the name, name.html, name/index.html and the
 * shell index.html, and answers the first that decompresses with its content type and headers.
 * content_policy builds the Content-Security-Policy text a caller may pass to serve.
 */
#include "lw/embed/files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "lw/embed/content_type.hpp"
#include "lw/utf8.hpp"

namespace lw::embed {

namespace {

// -1 marks a character that is not a hex digit; both digits are checked before either is used.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // i + 2 < size needs both digits inside the string: "%41" becomes "A", while a "%4" at the end
    // is kept as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // hi * 16 + lo lies in 0..255 and is stored as one byte, so "%00" puts a NUL into the
        // name.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The path part of an address: after the scheme and authority, before any
// query or fragment. An address without a scheme is taken as a path.
std::string_view path_of(std::string_view address) {
  // The query and fragment are cut off first, so a "://" inside them is not taken as a scheme.
  auto end = address.find_first_of("?#");
  if (end != std::string_view::npos) address = address.substr(0, end);
  auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return address;
  auto rest = address.substr(scheme + 3);
  auto slash = rest.find('/');
  return slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
}

}  // namespace

FileTable::FileTable(std::vector<File> files) : files_(std::move(files)) {
  // Sorting once here is what lets get search with lower_bound.
  std::sort(files_.begin(), files_.end(), [](const File& a, const File& b) { return a.key < b.key; });
}

std::optional<std::string> FileTable::get(std::string_view key) const {
  auto it =
      std::lower_bound(files_.begin(), files_.end(), key, [](const File& f, std::string_view k) { return f.key < k; });
  // lower_bound gives the first key not less than key, which may be a following key or the end, so
  // equality is checked.
  if (it == files_.end() || it->key != key) return std::nullopt;
  return decompress(it->compressed);
}

std::optional<std::string> decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // Starts at the compressed size and grows as the stream needs.
  std::string out(std::max<std::size_t>(stream.size(), 64), '\0');
  std::size_t avail_in = stream.size();
  const uint8_t* next_in = stream.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t avail_out = out.size() - written;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + written);
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder advances next_out and lowers avail_out; written is worked out from the space
    // left and survives the resize below.
    written = out.size() - avail_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean it is not one stream.
        if (avail_in != 0) return std::nullopt;
        out.resize(written);
        return out;
      // The buffer doubles and the loop goes on; the decoder keeps its place in state, and
      // next_out is rebuilt from written because resize may move the data.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: out.resize(out.size() * 2); break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      // A stream cut short asks for input that will never come, so it counts as invalid, like a
      // decode error.
      case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
    }
  }
}

std::string request_name(std::string_view address) {
  std::string_view path = path_of(address);
  if (path.ends_with('/')) path.remove_suffix(1);
  // The trailing slash is dropped before decoding, so an encoded "%2F" at the end survives as "/".
  std::string decoded = lossy_utf8(percent_decode(path));
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  // The root address, with or without "/", ends here as the empty name.
  if (decoded.empty()) return "index.html";
  return decoded;
}

std::string key_of(std::string_view name) {
  std::string key;
  std::size_t start = 0;
  // start <= size also visits the piece after the last separator, and empty pieces are skipped, so
  // "a//b\c/" becomes "/a/b/c".
  while (start <= name.size()) {
    auto end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) {
      key += '/';
      key.append(name.substr(start, end - start));
    }
    start = end + 1;
  }
  // An empty name, or one made only of separators, gives "/".
  return key.empty() ? "/" : key;
}

std::string content_policy(std::string_view bundle_host) {
  std::string pictures = "'self' data: blob:";
  const auto scheme_end = bundle_host.find("://");
  // scheme_end > 0 leaves out an address with an empty scheme, such as "://host".
  if (scheme_end != std::string_view::npos && scheme_end > 0) {
    // Any path after the host is cut off; when there is none, npos keeps the whole text.
    const auto path = bundle_host.find('/', scheme_end + 3);
    const std::string_view origin = bundle_host.substr(0, path);
    // Only characters of a scheme, host and port: anything else could add to the policy.
    const bool plain = origin.size() > scheme_end + 3 && std::all_of(origin.begin(), origin.end(), [](char c) {
                         return std::isalnum(static_cast<unsigned char>(c)) ||
                                std::string_view(".-+:/[]").find(c) != std::string_view::npos;
                       });
    if (plain) (pictures += ' ').append(origin);
  }
  return "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src " + pictures +
         "; object-src 'none'; base-uri 'self'; form-action 'self'";
}

Response serve(const FileTable& table, std::string_view address, std::string_view origin, std::string_view policy) {
  const std::string name = request_name(address);
  // The keys are tried in this order: the name itself, name.html, name/index.html, then the shell,
  // so a route such as "settings/42" that names no file falls through to index.html.
  const std::array<std::string, 4> keys{key_of(name), key_of(name + ".html"), key_of(name + "/index.html"),
                                        key_of("index.html")};
  for (const std::string& key : keys) {
    auto bytes = table.get(key);
    // A key that is absent, or whose stream fails to decompress, moves on to the next one.
    if (!bytes) continue;
    Response r;
    r.status = 200;
    // The type is taken from the requested name and the bytes found, not from the key that
    // matched.
    r.content_type = std::string(content_type(name, *bytes));
    r.body = std::move(*bytes);
    // Every answer, the 404 included, carries the origin as Access-Control-Allow-Origin.
    r.headers = {{"Content-Type", r.content_type}, {"Access-Control-Allow-Origin", std::string(origin)}};
    if (!policy.empty()) r.headers.emplace_back("Content-Security-Policy", std::string(policy));
    return r;
  }
  // Only when not even the shell can be produced.
  Response r;
  r.status = 404;
  r.content_type = "text/plain";
  r.headers = {{"Content-Type", r.content_type}, {"Access-Control-Allow-Origin", std::string(origin)}};
  return r;
}

}  // namespace lw::embed
