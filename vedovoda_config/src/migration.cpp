#include <orvik/vedovoda/credentials_writer.hpp>
#include <orvik/vedovoda/record_reading.hpp>
#include <orvik/vedovoda/store.hpp>

#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace orvik::vedovoda {
namespace {

namespace fs = std::filesystem;

// Where the per-context files are gathered before they replace the older
// file. A fixed name, so that what an interrupted conversion left is found
// and reused rather than piling up.
constexpr const char* staging_name = ".credentials.migrating";

// Used only where the file system cannot exchange two names in one step.
constexpr const char* set_aside_name = ".credentials.legacy";

// Empties a staging directory left by an interrupted conversion of its files,
// or removes the older file that a conversion stopped before removing.
void clear_leftovers(const fs::path& staging) {
  struct stat status;
  if (::lstat(staging.c_str(), &status) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    ::unlink(staging.c_str());
    return;
  }
  DIR* directory = ::opendir(staging.c_str());
  if (directory == nullptr) return;
  std::vector<fs::path> files;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    files.push_back(staging / name);
  }
  ::closedir(directory);
  // Directories are left alone: a later write fails on them and is reported.
  for (const auto& file : files) {
    if (::lstat(file.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) ::unlink(file.c_str());
  }
}

void remove_staging(const fs::path& staging, const std::vector<fs::path>& written) {
  for (const auto& file : written) ::unlink(file.c_str());
  ::rmdir(staging.c_str());
}

// Puts the staging directory in the older file's place in one step where
// the file system can, else by setting the older file aside first. The
// older file ends up under a name of ours and is then removed.
Expected<void, IoError> replace_with_directory(const fs::path& legacy, const fs::path& staging,
                                               const fs::path& set_aside) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, legacy.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(staging.c_str());
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return Unexpected(IoError::last_system_error());
  }
  if (::rename(legacy.c_str(), set_aside.c_str()) != 0)
    return Unexpected(IoError::last_system_error());
  if (::rename(staging.c_str(), legacy.c_str()) != 0) {
    IoError error = IoError::last_system_error();
    ::rename(set_aside.c_str(), legacy.c_str());
    return Unexpected(std::move(error));
  }
  ::unlink(set_aside.c_str());
  return {};
}

}  // namespace

Expected<void, ConfigError> migrate_credentials_if_needed(const fs::path& store_dir) {
  const fs::path legacy = store_dir / "credentials";
  const fs::path set_aside = store_dir / set_aside_name;
  // A conversion stopped between setting the older file aside and moving the
  // directory in: the older file goes back, and the conversion runs again.
  if (!has_metadata(legacy) && is_plain_file(set_aside)) {
    ::rename(set_aside.c_str(), legacy.c_str());
  }
  if (!is_plain_file(legacy)) return {};

  auto text = read_text_file(legacy);
  if (!text) {
    return Unexpected(ConfigError::io("failed to read legacy credentials " + legacy.string(),
                                      std::move(text).error()));
  }
  auto store = read_credentials_store(*text);
  if (!store) {
    return Unexpected(ConfigError::parse("failed to parse legacy credentials " + legacy.string(),
                                         std::move(store).error()));
  }

  // Everything that can be refused is refused before the first write.
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [context, credentials] : store->contexts) {
    ORVIK_TRY(check_context_name(context));
    auto written = write_credentials(credentials);
    if (!written) {
      return Unexpected(
          ConfigError::serialize("failed to serialize credentials for context '" + context + "'",
                                 std::move(written).error()));
    }
    files.emplace_back(context, std::move(written).value());
  }

  const fs::path staging = store_dir / staging_name;
  clear_leftovers(staging);
  if (auto made = make_directories(staging); !made) {
    return Unexpected(ConfigError::io("failed to create credentials directory " + staging.string(),
                                      std::move(made).error()));
  }
  std::vector<fs::path> written;
  for (const auto& [context, content] : files) {
    const fs::path path = staging / context;
    if (auto stored = atomic_write(path, content); !stored) {
      remove_staging(staging, written);
      return Unexpected(std::move(stored).error());
    }
    written.push_back(path);
  }

  if (auto replaced = replace_with_directory(legacy, staging, set_aside); !replaced) {
    remove_staging(staging, written);
    return Unexpected(ConfigError::io("failed to remove legacy credentials file " + legacy.string(),
                                      std::move(replaced).error()));
  }
  if (auto synced = sync_directory(store_dir); !synced) {
    return Unexpected(ConfigError::io("failed to sync directory " + store_dir.string(),
                                      std::move(synced).error()));
  }
  return {};
}

}  // namespace orvik::vedovoda
