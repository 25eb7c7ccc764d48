// One download proper: the checks of the target, the partial file, the
// request and the body, and the renames at the end. Blocking; it runs on
// the download's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "errors.hpp"

namespace lw::download {

struct TransferRequest {
  std::string uri;
  std::string output_file;  // as the page gave it
  std::string app_data;     // the application-data folder, for a relative output_file
  std::string id;
  bool resume = false;
  // A transfer that receives no byte for this long ends as failed.
  std::chrono::seconds stall_limit{60};
};

// Succeeds also on cancel. `progress` is called on this thread:
// before the body, a few times a second while it arrives, and once more
// when the file has its final name.
Result<void> transfer(const TransferRequest& request, const std::atomic<bool>& cancel,
                      const std::function<void(const Progress&)>& progress);

}  // namespace lw::download
