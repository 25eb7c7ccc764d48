// A service's plugin on a test app of its own, with calls that check how the
// command answered, for the services' GoogleTest suites.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "lw/testing.hpp"

namespace lw::testing {

class ServiceCalls {
 public:
  explicit ServiceCalls(Plugin plugin) : plugin_(std::move(plugin)) {}

  Reply call(const std::string& command, Json args) { return testing::call(plugin_, app_, command, std::move(args)); }

  // The answer's JSON value; a failed check (and null) when it is an error.
  Json ok(const std::string& command, Json args) {
    Reply r = call(command, std::move(args));
    EXPECT_TRUE(r.ok) << command << ": " << r.text;
    return r.ok ? Json::parse(r.value_text()) : Json();
  }

  // The error's text; a failed check (and "") when the command succeeded.
  std::string error(const std::string& command, Json args) {
    Reply r = call(command, std::move(args));
    EXPECT_FALSE(r.ok) << command << " answered " << r.text;
    return r.ok ? "" : r.text;
  }

 protected:
  TestApp app_;
  Plugin plugin_;
};

}  // namespace lw::testing
