#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/config_error.hpp>
#include <orvik/vedovoda/file_stamp.hpp>
#include <orvik/vedovoda/types.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::vedovoda {

// `load_config_from` and `load_credentials_from` with the stamp and the
// text of the version each read. Both open the file before asking anything else of it:
// a file that opens is what the plain loads would read, so the common read
// costs no other call; only when the open fails do they look further (no
// metadata, the older single file to convert).

struct StampedConfig {
  VedovOdaConfig config;
  FileStamp stamp;  // none when there is no file
  std::string text;
};
Expected<StampedConfig, ConfigError> load_stamped_config(const std::filesystem::path& store_dir);

struct StampedCredentials {
  Expected<std::optional<Credentials>, ConfigError> record;
  FileStamp stamp;  // of the file read, also when it did not parse
  // None without a file, or when it could not be read.
  std::optional<std::string> text;
};
StampedCredentials load_stamped_credentials(const std::filesystem::path& store_dir,
                                            std::string_view context);

}  // namespace orvik::vedovoda
