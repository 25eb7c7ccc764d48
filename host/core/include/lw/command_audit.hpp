// Lets a test hold a service's commands to the ones it declares: while an
// audit is set, a table asked for a command reports the names it holds, and
// every argument read is reported and refused, so no command runs past
// reading its arguments.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lw/json.hpp"

namespace lw {

class CommandAudit {
 public:
  virtual ~CommandAudit() = default;
  virtual void table(std::vector<std::string> names) = 0;
  // `accepts` tells whether a value would read as the argument's type.
  virtual void argument(std::string_view key, bool optional, const std::function<bool(const Json&)>& accepts) = 0;
};

// Null ends the audit.
void set_command_audit(CommandAudit* audit);
CommandAudit* command_audit();

}  // namespace lw
