#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvik::config {

struct EnvironmentVariable {
  std::string name;
  std::string value;
};

// Everything loading reads besides the configuration file itself, so that
// tests and embedders need not touch the process.
struct Environment {
  // In the process's order: a later variable naming the same key wins.
  std::vector<EnvironmentVariable> variables;
  // Empty when unknown: then relative file names find nothing.
  std::filesystem::path working_directory;
  std::optional<std::filesystem::path> home_directory;
  // The server of the command-line tool's current context, if there is one;
  // asked only when neither file nor environment sets the URL. Unset means
  // no tool.
  std::function<std::optional<std::string>()> current_server;
};

// The process's variables, working directory and home directory (HOME, else
// the password database), and the tool's store for the current server.
Environment process_environment();

}  // namespace orvik::config
