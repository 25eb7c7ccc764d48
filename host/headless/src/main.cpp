#include "lw/config.hpp"
#include "lw/headless.hpp"
#include "lw/registration.hpp"

int main(int argc, char** argv) { return lw::run_headless(argc, argv, lw::compiled_config(), lw::register_services); }
