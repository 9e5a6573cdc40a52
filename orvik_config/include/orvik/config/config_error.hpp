#pragma once

#include <string>

namespace orvik::config {

enum class ConfigErrorKind {
  // An explicit configuration file path that no file can have: it holds a
  // NUL byte, where the system would cut it.
  InvalidPath,
  // An explicit configuration file that the search did not find.
  FileNotFound,
  // A configuration file that could not be read: not a regular file, too
  // large, or not UTF-8.
  FileUnreadable,
  // Not valid TOML, or nested deeper than the configuration allows.
  InvalidToml,
  // A value of the wrong type for its key, from the file or the environment.
  WrongType,
  // The final URL of an explicit configuration is no absolute URL, or a
  // configured URL is not http or https.
  InvalidUrl,
};

// Why no configuration could be made. The message names the key, variable
// or file at fault and never holds a secret (a refused URL is shown with
// all its possible user info hidden, other values not at all), so it can be
// shown and logged as it is.
struct ConfigError {
  ConfigErrorKind kind;
  std::string message;
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

}  // namespace orvik::config
