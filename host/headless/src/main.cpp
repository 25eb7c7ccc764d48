/*
 * Loads the compiled configuration and runs the headless host with the registered services; a
 * configuration error exits with 101.
 */
#include <cstdio>

#include "lw/config.hpp"
#include "lw/headless.hpp"
#include "lw/registration.hpp"

int main(int argc, char** argv) {
  auto config = lw::compiled_config();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message.c_str());
    return 101;
  }
  return lw::run_headless(argc, argv, std::move(*config), lw::register_services);
}
