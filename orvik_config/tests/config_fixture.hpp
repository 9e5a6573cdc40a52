/*
 * Gives each configuration test a fresh temporary directory tree, and builds the Environment that
 * `load` receives from fields the test sets beforehand. A test fills variables_ or server_, or
 * writes files at home_file() and local_file(), and then calls load_config or loaded. Each call
 * builds a new Environment, so changes made between loads take effect. The server callback counts
 * its calls in server_calls_, which lets tests check whether loading asked for the tool's server
 * at all.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvik/config/load.hpp"
#include "orvik/expected.hpp"
#include "orvik/test_support/files.hpp"

namespace orvik::config::testing_support {

namespace fs = std::filesystem;

// A temporary tree: root/home is the home directory, root/work/project the
// working directory. Variables, the tool's server and the directories are
// handed to `load` directly; the process environment is never touched.
class ConfigFixture : public ::testing::Test {
 protected:
  // Both directories exist before any test body runs, so tests can write files into them and
  // `load` always sees real directories, even when no configuration file is present.
  ConfigFixture() {
    fs::create_directories(home_);
    fs::create_directories(cwd_);
  }

  // Appends rather than replaces, so two variables for the same key reach `load` in the order they
  // were set; tests that need a fresh list assign variables_ directly.
  void set_variable(std::string name, std::string value) {
    variables_.push_back({std::move(name), std::move(value)});
  }

  // A file of tests/toml, whose texts tomllib also checks.
  static void copy_fixture(const std::string& name, const fs::path& target) {
    // The parent is created first so a target such as home_file(), whose .orvik directory does not
    // exist yet, can be written; an existing target is overwritten, so several fixtures can be
    // copied to one path in turn.
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(ORVIK_CONFIG_TOML_DIR) / name, target,
                  fs::copy_options::overwrite_existing);
  }

  fs::path home_file() const { return home_ / ".orvik" / "config.toml"; }
  fs::path local_file() const { return cwd_ / "orvik.toml"; }

  Environment environment() {
    Environment environment;
    environment.variables = variables_;
    environment.working_directory = cwd_;
    environment.home_directory = home_;
    // Captures this, so server_ is read when `load` calls the function, not when the Environment
    // is built; the returned Environment must not outlive the fixture.
    environment.current_server = [this] {
      ++server_calls_;
      return server_;
    };
    return environment;
  }

  Expected<OrvikClientConfig, ConfigError> load_config(
      const std::optional<std::string>& config_path = std::nullopt) {
    return load(config_path, environment());
  }

  // A load error becomes a non-fatal failure and a default record is returned, so the test carries
  // on and the error also shows up as a mismatch in later checks.
  OrvikClientConfig loaded(const std::optional<std::string>& config_path = std::nullopt) {
    auto result = load_config(config_path);
    if (!result) ADD_FAILURE() << result.error().message;
    return result ? result.value() : OrvikClientConfig{};
  }

  // Declared first because members are initialised in declaration order and each path below is
  // derived from the one before; moving this member later would read an unset root.
  test_support::TempDir root_dir_{"orvik-config"};
  fs::path root_ = root_dir_.path();
  fs::path home_ = root_ / "home";
  fs::path work_ = root_ / "work";
  fs::path cwd_ = work_ / "project";
  std::vector<EnvironmentVariable> variables_;
  std::optional<std::string> server_;
  // Never reset by the fixture itself; a test that loads several times zeroes it between loads.
  int server_calls_ = 0;
};

}  // namespace orvik::config::testing_support
