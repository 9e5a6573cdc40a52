#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/config_error.hpp>
#include <orvik/vedovoda/context_read.hpp>
#include <orvik/vedovoda/file_stamp.hpp>
#include <orvik/vedovoda/types.hpp>

#include <cstdint>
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
//
// Many tools write a file in place, truncating it first: a read may find it
// empty, cut short, or changing under it. Such a read is `unsettled`: the
// file's stamp changed while it was read, or it was found empty or not
// parsing (not even as text) with a stamp from within the timestamps'
// granularity before the read. The tool may still be writing, so it is read
// again after a short wait, as a change; only a file that stays so is acted
// on. So is a "config" missing where the caller found one (`was_there`):
// an editor saves a file by renaming it aside, then writing the new one.

struct StampedConfig {
  Expected<VedovOdaConfig, ConfigError> config;
  FileStamp stamp;  // none when there is no file
  std::string text;
  // The wall clock before the read, in nanoseconds since the epoch.
  std::int64_t seen_at_ns = 0;
  bool unsettled = false;
};
StampedConfig load_stamped_config(const std::filesystem::path& store_dir, bool was_there = false);

struct StampedCredentials {
  Expected<std::optional<Credentials>, ConfigError> record;
  FileStamp stamp;  // of the file read, also when it did not parse
  // None without a file, or when it could not be read or parsed: finding
  // such a text again tells nothing, the tool may be writing it anew.
  std::optional<std::string> text;
  bool unsettled = false;
};
StampedCredentials load_stamped_credentials(const std::filesystem::path& store_dir,
                                            std::string_view context);

// The same, read again after each wait while unsettled; the last read
// stands.
StampedConfig load_settled_config(const std::filesystem::path& store_dir,
                                  const AttemptWait& wait = {}, bool was_there = false);
StampedCredentials load_settled_credentials(const std::filesystem::path& store_dir,
                                            std::string_view context, const AttemptWait& wait = {});

}  // namespace orvik::vedovoda
