// The one rule for path texts and other texts that come from a page and
// reach a system call. Refusals are Errors of kind Argument whose message is
// the reason, for ArgReader::require to turn into the bridge's refusal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lw/result.hpp"

namespace lw {

// "a NUL character is not allowed": a system call would stop at the NUL and
// act on another path, program or argument than the one sent.
inline constexpr std::string_view kNulRefusal = "a NUL character is not allowed";
// A ".." component in a name that a service joins to a folder of its own.
inline constexpr std::string_view kParentRefusal =
    "cannot traverse directory, rewrite the path without the use of `../`";

// Refuses a text holding U+0000. `what` names the text in the message
// ("a NUL character is not allowed in <what>"); empty, the reason alone.
Result<void> refuse_nul(std::string_view text, std::string_view what = {});

// The absolute path of a page's path text: an absolute text stands as given;
// a relative one is joined to `base`, or to the working directory when there
// is none; an empty text names the base itself. The NUL check comes first.
// Components are not normalised: ".." is left to the system, which follows
// links as they are.
Result<std::string> page_path(std::string_view text, std::optional<std::string> base = {});

// As page_path with `folder` as the base, for a name the service joins
// itself; a ".." component anywhere is refused too, even when the result
// would stay inside the folder.
Result<std::string> page_name(std::string_view name, const std::string& folder);

// Whether a "/"-separated text has a ".." component.
bool has_parent_component(std::string_view path);

}  // namespace lw
