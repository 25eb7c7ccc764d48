#pragma once

#include <nlohmann/json.hpp>

namespace lw {
// Insertion-ordered, since answers keep their members in a fixed order.
using Json = nlohmann::ordered_json;
}  // namespace lw
