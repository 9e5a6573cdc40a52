#include "orvik/config/environment.hpp"

#include <system_error>

#include <orvik/vedovoda/store.hpp>

extern char** environ;

namespace orvik::config {
namespace {

// Any failure of the store (no home, unreadable or malformed file) means no
// server: the tool is only a fallback for the URL.
std::optional<std::string> current_server_of_tool() {
  auto directory = vedovoda::config_dir();
  if (!directory) return std::nullopt;
  auto tool_config = vedovoda::load_config_from(*directory);
  if (!tool_config) return std::nullopt;
  const vedovoda::ContextConfig* context = tool_config->current();
  if (context == nullptr) return std::nullopt;
  return context->server;
}

}  // namespace

Environment process_environment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    environment.variables.push_back(
        {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))});
  }
  std::error_code error;
  environment.working_directory = std::filesystem::current_path(error);
  if (error) environment.working_directory.clear();
  environment.home_directory = vedovoda::home_dir();
  environment.current_server = &current_server_of_tool;
  return environment;
}

}  // namespace orvik::config
