/*
 * Tests two graphics helpers against fake DRI folders built under the temporary folder, with empty
 * files and subfolders standing for device nodes. The first test asks gpu_render_node_available
 * whether each folder holds a render node it can open. The second sets or unsets
 * WEBKIT_SKIA_ENABLE_CPU_RENDERING, runs choose_painting on a folder, and checks what the variable
 * holds afterwards.
 */
#include "lw/platform/graphics.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An empty folder of that name in the temporary folder, holding these files.
fs::path dri_folder(const std::string& name, const std::vector<std::string>& files = {},
                    const std::vector<std::string>& folders = {}) {
  // The process id in the name keeps parallel test processes apart, and remove_all first clears
  // anything left by an earlier run with the same id.
  const fs::path dir = fs::temp_directory_path() / ("lw-dri-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& file : files) std::ofstream(dir / file) << "";
  for (const auto& folder : folders) fs::create_directory(dir / folder);
  return dir;
}

}  // namespace

TEST(Graphics, ARenderNodeThatOpensMeansAGpu) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool gpu;
  };
  const std::vector<Case> cases = {
      {"no folder entries", {}, {}, false},
      {"a display node only", {"card0"}, {}, false},
      {"a render node", {"card0", "renderD128"}, {}, true},
      // A folder of that name cannot be opened for writing.
      {"a render node that does not open", {}, {"renderD128"}, false},
  };
  for (const Case& c : cases) {
    const fs::path dir = dri_folder("node", c.files, c.folders);
    EXPECT_EQ(lw::platform::gpu_render_node_available(dir.string()), c.gpu) << c.what;
    fs::remove_all(dir);
  }
  // A folder that does not exist is expected to count as no GPU, not to fail.
  EXPECT_FALSE(lw::platform::gpu_render_node_available("/nonexistent-lw-dri")) << "no folder";
}

TEST(Graphics, PaintsOnTheCpuWithoutAGpuAndKeepsTheUsersChoice) {
  constexpr const char* kName = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  const fs::path none = dri_folder("none", {"card0"});
  const fs::path gpu = dri_folder("gpu", {"card0", "renderD128"});
  struct Case {
    const char* what;
    const char* before;  // nullptr: unset
    // Held by reference, it points at none or gpu, which outlive the case list.
    const fs::path& dir;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"no GPU", nullptr, none, "1"},
      {"no GPU, the user's choice", "0", none, "0"},
      {"a GPU", nullptr, gpu, nullptr},
  };
  for (const Case& c : cases) {
    // Each case sets the variable itself, since choose_painting leaves its value for the next
    // case.
    if (c.before)
      ::setenv(kName, c.before, 1);
    else
      ::unsetenv(kName);
    lw::platform::choose_painting(c.dir.string());
    const char* now = std::getenv(kName);
    // An unset value becomes "(unset)", so a null on either side compares as text and is never
    // turned into a string.
    EXPECT_EQ(now ? std::string(now) : "(unset)", c.after ? std::string(c.after) : "(unset)") << c.what;
  }
  ::unsetenv(kName);
  fs::remove_all(none);
  fs::remove_all(gpu);
}
