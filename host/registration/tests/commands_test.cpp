// Each service's commands are the ones its declaration names (commands.json
// in its folder; the core's own services' in host/core/commands/), and each
// command reads the argument keys declared for it, of the kinds declared.
// The page's clients are held to the same declarations by a page test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lw/app.hpp"
#include "lw/bytes.hpp"
#include "lw/command_audit.hpp"
#include "lw/registration.hpp"
#include "lw/testing.hpp"

namespace lw {
namespace {

// Each declaration by the name of its service.
std::map<std::string, std::filesystem::path> declarations() {
  namespace stdfs = std::filesystem;
  std::map<std::string, stdfs::path> out;
  for (const auto& service : stdfs::directory_iterator(LW_SOURCE_DIR "/services"))
    if (service.is_directory()) out[service.path().filename()] = service.path() / "commands.json";
  for (const auto& core : stdfs::directory_iterator(LW_SOURCE_DIR "/host/core/commands"))
    out[core.path().stem()] = core.path();
  return out;
}

// A declared kind: "string", "integer?" (may be left out or null),
// "string|array" (either).
struct Kind {
  std::set<std::string> kinds;
  bool optional = false;
};

Kind parse_kind(std::string text) {
  Kind k;
  if (text.ends_with('?')) {
    k.optional = true;
    text.pop_back();
  }
  for (size_t start = 0, bar; start <= text.size(); start = bar + 1) {
    bar = std::min(text.find('|', start), text.size());
    k.kinds.insert(text.substr(start, bar - start));
  }
  return k;
}

// A value of each kind; a reader refuses those of the kinds it does not take.
const std::map<std::string, Json>& samples() {
  static const std::map<std::string, Json> s = {
      {"string", "a"},
      {"integer", 7},
      {"number", 0.5},
      {"boolean", true},
      {"array", Json::array()},
      {"object", Json::object()},
      {"bytes", raw_bytes_json({1, 2})},
      {"channel", "__CHANNEL__:1"},
  };
  return s;
}

// A number takes an integer too, and a text a channel's reference.
bool takes(const Kind& k, const std::string& sample) {
  const auto& in = k.kinds;
  return in.contains("any") || in.contains(sample) || (sample == "integer" && in.contains("number")) ||
         (sample == "channel" && in.contains("string"));
}

struct Read {
  bool optional;
  std::function<bool(const Json&)> accepts;
};

// The audit, for as long as it lives.
class Recorder : public CommandAudit {
 public:
  Recorder() { set_command_audit(this); }
  ~Recorder() override { set_command_audit(nullptr); }
  void table(std::vector<std::string> names) override {
    std::lock_guard lock(mutex_);
    names_ = std::set<std::string>(names.begin(), names.end());
  }
  void argument(std::string_view key, bool optional, const std::function<bool(const Json&)>& accepts) override {
    std::lock_guard lock(mutex_);
    reads_.emplace(std::string(key), Read{optional, accepts});
  }
  std::set<std::string> take_names() {
    std::lock_guard lock(mutex_);
    return std::exchange(names_, {});
  }
  std::map<std::string, Read> take_reads() {
    std::lock_guard lock(mutex_);
    return std::exchange(reads_, {});
  }

 private:
  std::mutex mutex_;
  std::set<std::string> names_;
  std::map<std::string, Read> reads_;
};

template <class Map>
std::set<std::string> keys_of(const Map& m) {
  std::set<std::string> out;
  for (const auto& [key, value] : m) out.insert(key);
  return out;
}

TEST(DeclaredCommands, EveryCommandReadsTheKeysItDeclares) {
  Config config;
  config.version = "1.0.0";
  config.identifier = "com.ladlewise.desktop";
  App app(config, {"ladlewise"}, testing::temp_folders());
  register_services(app);
  (void)app.setup();  // only for the core's services: the others' set-up plays no part
  const auto files = declarations();
  std::set<std::string> plugins;
  for (const Plugin& plugin : app.plugins()) plugins.insert(plugin.name);
  ASSERT_EQ(plugins, keys_of(files));

  Recorder audit;
  for (const Plugin& plugin : app.plugins()) {
    SCOPED_TRACE(plugin.name);
    std::ifstream in(files.at(plugin.name));
    ASSERT_TRUE(in) << "no declaration at " << files.at(plugin.name);
    const Json declared = Json::parse(in);

    // A table asked for a name it lacks tells the names it holds.
    (void)testing::call(plugin, app, "", Json::object());
    EXPECT_EQ(audit.take_names(), keys_of(declared.items()));

    for (const auto& [command, keys] : declared.items()) {
      // Under the audit a command stops at its first read; one that reads
      // nothing would run in full (a restart), so it is not called.
      if (keys.empty()) continue;
      SCOPED_TRACE(command);
      (void)testing::call(plugin, app, command, Json::object());
      const auto reads = audit.take_reads();
      EXPECT_EQ(keys_of(reads), keys_of(keys.items()));
      for (const auto& [key, text] : keys.items()) {
        auto read = reads.find(key);
        if (read == reads.end()) continue;
        const Kind kind = parse_kind(text.get<std::string>());
        EXPECT_EQ(read->second.optional, kind.optional) << key << " is optional in one place only";
        for (const auto& [name, value] : samples()) {
          if (!takes(kind, name)) {
            EXPECT_FALSE(read->second.accepts(value)) << key << " takes a value of kind " << name;
          }
        }
        if (!kind.kinds.contains("any")) {
          EXPECT_EQ(read->second.accepts(nullptr), kind.optional) << key << " and null";
        }
      }
    }
  }
}

}  // namespace
}  // namespace lw
