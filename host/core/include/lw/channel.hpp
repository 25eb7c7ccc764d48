// A page channel named in a command's arguments: "__CHANNEL__:" and the
// decimal number of the page callback that receives the messages.
#pragma once

#include <cstdint>
#include <string>

#include "lw/args.hpp"

namespace lw {

struct PageChannel {
  uint32_t id = 0;
};

template <>
struct ArgTraits<PageChannel> {
  static constexpr bool optional = false;
  static std::optional<PageChannel> read(const Json& v, std::string& reason) {
    constexpr std::string_view kPrefix = "__CHANNEL__:";
    if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      std::string_view digits = std::string_view(s).substr(std::min(s.size(), kPrefix.size()));
      if (s.rfind(kPrefix, 0) == 0 && !digits.empty() && digits.size() <= 10 &&
          digits.find_first_not_of("0123456789") == std::string_view::npos) {
        uint64_t n = std::stoull(std::string(digits));
        if (n <= UINT32_MAX) return PageChannel{static_cast<uint32_t>(n)};
      }
    }
    reason = "expected a channel reference \"__CHANNEL__:<number>\", found " + describe_json(v);
    return std::nullopt;
  }
};

}  // namespace lw
