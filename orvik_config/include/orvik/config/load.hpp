#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvik/config/client_config.hpp"
#include "orvik/config/config_error.hpp"
#include "orvik/config/environment.hpp"
#include "orvik/expected.hpp"

namespace orvik::config {

// Builds the record from, each over the one before: the defaults; for the
// URL alone, the tool's current server when neither file nor environment
// sets a URL; one TOML file (`config_path` searched from the working
// directory up to the root; else "orvik.toml" the same way when the working
// directory has an entry of that name; else ".orvik/config.toml" in the
// home directory); the ORVIK_API_* variables. Unknown keys and variables
// are ignored; a wrong value, an unreadable or invalid file and an explicit
// `config_path` found nowhere or holding a NUL byte are errors, and so is a
// URL (the engine's, the tool's server, or an OAuth one) that parses with a
// scheme other than http or https. A URL that does not parse is kept.
Expected<OrvikClientConfig, ConfigError> load(const std::optional<std::string>& config_path,
                                              const Environment& environment);

}  // namespace orvik::config
