// The headless host with probe services: set-ups and exit hooks that report
// on standard error, and a set-up that fails when LW_PROBE_FAIL is set.
#include <unistd.h>

#include <cstdlib>

#include "lw/headless.hpp"
#include "lw/stdout/service.hpp"
#include "lw/fd.hpp"

namespace {

lw::Plugin probe(std::string name, bool may_fail) {
  lw::Plugin p;
  p.name = name;
  p.setup = [name, may_fail](lw::AppHandle&, const lw::Json& config) -> lw::Result<void> {
    if (may_fail && std::getenv("LW_PROBE_FAIL") != nullptr) return lw::Error{"cannot start the probe"};
    (void)lw::write_all(STDERR_FILENO, "set up " + name + " with " + config.dump() + "\n");
    return {};
  };
  p.event_hook = [name](lw::AppHandle&, const lw::AppEvent& e) {
    if (e.kind == lw::AppEvent::Kind::Exit) (void)lw::write_all(STDERR_FILENO, "exit hook " + name + "\n");
  };
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  lw::Config config;
  config.version = "0.1.0";
  config.identifier = "com.ladlewise.desktop";
  config.origin = "ladlewise://localhost";
  config.plugins["first"] = {{"n", 1}};
  return lw::run_headless(argc, argv, config, [](lw::App& app) {
    app.register_plugin(probe("first", false));
    app.register_plugin(probe("second", true));
    app.register_plugin(probe("third", false));
    app.register_plugin(lw::stdout::plugin());
  });
}
