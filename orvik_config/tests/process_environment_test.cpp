#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "orvik/config/environment.hpp"
#include "orvik/test_support/files.hpp"

namespace orvik::config {
namespace {

namespace fs = std::filesystem;

// The only test that changes the process environment (each test runs in a
// process of its own under ctest); it checks the wiring of the defaults to
// the process and to the command-line tool's store.
class ProcessEnvironment : public ::testing::Test {
 protected:
  ProcessEnvironment() {
    const char* old = getenv("HOME");
    if (old) old_home_ = old;
    setenv("HOME", home_.c_str(), 1);
    setenv("ORVIK_API_PROCESS_TEST", "seen", 1);
  }
  ~ProcessEnvironment() override {
    if (old_home_) {
      setenv("HOME", old_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    unsetenv("ORVIK_API_PROCESS_TEST");
  }

  void write_tool_config(const std::string& text) {
    test_support::write_file(home_ / ".vedovoda" / "config", text);
  }

  test_support::TempDir home_dir_{"orvik-home"};
  fs::path home_ = home_dir_.path();
  std::optional<std::string> old_home_;
};

TEST_F(ProcessEnvironment, ReadsVariablesDirectoriesAndTheToolsCurrentServer) {
  write_tool_config(
      "currentContext: prod\n"
      "contexts:\n"
      "  prod:\n"
      "    server: https://prod.example.com\n"
      "    defaultTenant: acme\n"
      "  Prod:\n"
      "    server: https://other.example.com\n");
  const Environment environment = process_environment();
  EXPECT_EQ(environment.home_directory, home_);
  EXPECT_EQ(environment.working_directory, fs::current_path());
  bool seen = false;
  for (const auto& variable : environment.variables) {
    seen = seen || (variable.name == "ORVIK_API_PROCESS_TEST" && variable.value == "seen");
  }
  EXPECT_TRUE(seen);
  ASSERT_TRUE(environment.current_server);
  EXPECT_EQ(environment.current_server(), "https://prod.example.com");
}

TEST_F(ProcessEnvironment, AnyFaultOfTheToolsStoreMeansNoServer) {
  const Environment environment = process_environment();
  EXPECT_EQ(environment.current_server(), std::nullopt);
  const char* faulty[] = {
      "currentContext: PROD\ncontexts:\n  prod:\n    server: https://prod.example.com\n",
      "currentContext: prod\ncontexts:\n  prod:\n    defaultTenant: acme\n",
      "currentContext: prod\ncontexts:\n  prod:\n    server: https://a\n    server: https://b\n",
      "- not a mapping\n",
  };
  for (const char* text : faulty) {
    write_tool_config(text);
    EXPECT_EQ(environment.current_server(), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace orvik::config
