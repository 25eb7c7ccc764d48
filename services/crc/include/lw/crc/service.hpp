// The checksum service: CRC-32C of a text.
//
// Commands (a task on the runtime):
//   crc32_iscsi {data} -> the CRC-32C of data's UTF-8 bytes (0 to 2^32 - 1)
#pragma once

#include "lw/plugin.hpp"

namespace lw::crc {

Plugin plugin();

}  // namespace lw::crc
