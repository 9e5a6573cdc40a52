#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/config_error.hpp>
#include <orvik/vedovoda/file_stamp.hpp>
#include <orvik/vedovoda/types.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvik::vedovoda {

// The two files that hold one context of the tool: the tool's "config" and
// the context's credential file.
struct ContextFiles {
  std::filesystem::path store_dir;
  std::string context;
  std::filesystem::path config;
  std::filesystem::path credentials;

  static ContextFiles of(std::filesystem::path store_dir, std::string context);
};

// A context's entry in the tool's file and its stored credentials, as they
// stood on disk together, with the stamps of the versions read.
struct ContextRead {
  ContextConfig context;
  // The credential file's record (none without a file), or why it could
  // not be read; its stamp is the version that failed.
  Expected<std::optional<Credentials>, ConfigError> credentials;
  FileStamp config_stamp;
  FileStamp credentials_stamp;
};

// Reads "config", then the credential file, then looks at "config" again:
// the credential file records no server, so a context re-pointed between
// the two reads would pair one server with another's tokens. When "config"
// changed meanwhile, both are read again, up to `attempts` times in all;
// then it fails, naming the file. A context missing from the file fails
// ("the context '{}' is no longer in {}"), as does a "config" that cannot
// be read or parsed. `between_reads` runs after "config" is read, before
// the credentials are: a seam for tests.
Expected<ContextRead, ConfigError> read_context_with_credentials(
    const ContextFiles& files, int attempts = 4, const std::function<void()>& between_reads = {});

// Whether both files are still the versions `read` read (two stats): if
// so, reading them again would give `read` back.
bool still_on_disk(const ContextRead& read, const ContextFiles& files);

// Which context the tool's file makes the current one: none when it names
// none or one it does not hold. With the stamp of the version read.
struct CurrentContextRead {
  std::optional<std::string> name;
  FileStamp config_stamp;
};
Expected<CurrentContextRead, ConfigError> read_current_context(
    const std::filesystem::path& store_dir);

// Whether the store's "config" file (`config`, the path) is still the
// version `read` read (one stat).
bool still_on_disk(const CurrentContextRead& read, const std::filesystem::path& config);

}  // namespace orvik::vedovoda
