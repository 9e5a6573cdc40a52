/*
 * Finds the store directory under the user's home and loads the config file and the per-context
 * credential files, retrying while they may be mid-write. It also checks context names, saves
 * credentials atomically and tells whether stored credentials are about to expire. Each load
 * records the wall clock before reading, reads the file together with its stamp, and marks the
 * result unsettled when the stamp moved or a recently stamped file was empty or unparsable. The
 * settled loaders pass that flag to detail::settled for up to four attempts. Credentials live one
 * file per context under credentials/, named by the checked context name.
 */
#include <orvik/vedovoda/credentials_writer.hpp>
#include <orvik/vedovoda/record_reading.hpp>
#include <orvik/vedovoda/store.hpp>

#include "atomic_write.hpp"
#include "files.hpp"
#include "settling.hpp"
#include "stamped_loads.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orvik::vedovoda {
namespace {

std::optional<std::filesystem::path> password_database_home(uid_t user) {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // When sysconf returns -1 it has no suggestion, and 16384 bytes are tried instead.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit: the buffer doubles up to 1 MiB, and past that the error
    // falls through to no home.
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An entry without a home directory, or with an empty one, counts as no home.
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
  }
}

std::optional<std::filesystem::path> home_dir_from(const char* home, uid_t user) {
  // HOME wins when it is set and non-empty; an empty HOME falls back to the password database
  // entry for the user.
  if (home != nullptr && *home != '\0') return std::filesystem::path(home);
  return password_database_home(user);
}

// The name as it can be shown: control bytes (a NUL among them) escaped.
std::string printable(std::string_view name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 upward pass through unchanged, while a newline, for example, shows as \x0A.
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  return home_dir_from(std::getenv("HOME"), ::getuid());
}

Expected<std::filesystem::path, ConfigError> config_dir_from(const char* home, uid_t user) {
  // A HOME of /home/u gives /home/u/.vedovoda.
  if (auto found = home_dir_from(home, user)) return *found / ".vedovoda";
  return Unexpected(ConfigError::message("cannot determine home directory"));
}

Expected<std::filesystem::path, ConfigError> config_dir() {
  return config_dir_from(std::getenv("HOME"), ::getuid());
}

StampedConfig load_stamped_config(const std::filesystem::path& store_dir, bool was_there) {
  const std::filesystem::path path = store_dir / "config";
  // The clock is read before the open, so a write that lands during or after the read has a stamp
  // no earlier than this, and racy sees it.
  const std::int64_t seen_at_ns = detail::wall_clock_ns();
  auto text = read_stamped_text_file(path);
  if (!text) {
    const FileStamp stamp = stamp_of(path);
    // A missing file reads as an empty configuration. It is unsettled only when the caller saw a
    // file there, so a file renamed aside during a save is read again.
    if (!stamp.exists) return StampedConfig{VedovOdaConfig{}, {}, {}, seen_at_ns, was_there};
    // A file that exists but will not read keeps its stamp, and it is retried only when that stamp
    // is recent.
    return StampedConfig{
        Unexpected(ConfigError::io("failed to read " + path.string(), std::move(text).error())),
        stamp,
        {},
        seen_at_ns,
        detail::racy(stamp, seen_at_ns)};
  }
  // A stamp that moved during the read makes the result unsettled outright. A file that fails to
  // parse, or is empty, is unsettled only when its stamp lies within the granularity before
  // seen_at_ns.
  auto config = read_config(text->text);
  // An empty file reads as a configuration without contexts: a truncation
  // looks just so.
  const bool unsettled =
      !text->steady || ((!config || text->text.empty()) && detail::racy(text->stamp, seen_at_ns));
  // The stamp and the text are kept alongside the parse error.
  if (!config) {
    return StampedConfig{Unexpected(ConfigError::parse("failed to parse " + path.string(),
                                                       std::move(config).error())),
                         text->stamp, std::move(text->text), seen_at_ns, unsettled};
  }
  return StampedConfig{std::move(config).value(), text->stamp, std::move(text->text), seen_at_ns,
                       unsettled};
}

StampedConfig load_settled_config(const std::filesystem::path& store_dir, const AttemptWait& wait,
                                  bool was_there) {
  // Each attempt is a whole new load with its own seen_at_ns.
  return detail::settled([&] { return load_stamped_config(store_dir, was_there); }, wait);
}

Expected<VedovOdaConfig, ConfigError> load_config_from(const std::filesystem::path& store_dir,
                                                       bool was_there) {
  // Only the last attempt's configuration is returned; its stamp and text are dropped.
  return load_settled_config(store_dir, {}, was_there).config;
}

Expected<void, ConfigError> check_context_name(std::string_view context) {
  const char* fault = nullptr;
  // The checks run in order and the first match is reported, so "a/b" gives "invalid context name
  // 'a/b': not a plain file name, it holds "/"".
  if (context.empty()) {
    fault = "it is empty";
  } else if (context == "." || context == "..") {
    fault = "it names a directory";
  } else if (context.find('/') != std::string_view::npos) {
    fault = "it holds \"/\"";
  } else if (context.find('\0') != std::string_view::npos) {
    fault = "it holds a NUL byte";
  } else if (detail::is_temp_file_name(context)) {
    fault = "it is the name of a temporary file";
  }
  if (!fault) return {};
  return Unexpected(ConfigError::message("invalid context name '" + printable(context) +
                                         "': not a plain file name, " + fault));
}

StampedCredentials load_stamped_credentials(const std::filesystem::path& store_dir,
                                            std::string_view context) {
  // The name is checked before the path is built, so a refused name touches no file and runs no
  // migration.
  if (auto refused = check_context_name(context); !refused)
    return StampedCredentials{Unexpected(std::move(refused).error()), {}, std::nullopt};
  const std::filesystem::path path = store_dir / "credentials" / context;
  const std::int64_t seen_at_ns = detail::wall_clock_ns();
  // A file that opens has the directory "credentials" above it, so there is
  // no older single file to convert first.
  auto text = read_stamped_text_file(path);
  // The open failed, so the older single file may need converting into credentials/ first, and
  // that conversion may create this context's file.
  if (!text) {
    if (auto migrated = migrate_credentials_if_needed(store_dir); !migrated)
      return StampedCredentials{Unexpected(std::move(migrated).error()), {}, std::nullopt};
    // When there is still nothing at the path, the result is no credentials, settled, with no
    // stamp.
    if (!has_metadata(path))
      return StampedCredentials{std::optional<Credentials>(), {}, std::nullopt};
    text = read_stamped_text_file(path);
    // The file exists but will not read, so it is retried only when its stamp is recent.
    if (!text) {
      const FileStamp stamp = stamp_of(path);
      return StampedCredentials{
          Unexpected(ConfigError::io("failed to read " + path.string(), std::move(text).error())),
          stamp, std::nullopt, detail::racy(stamp, seen_at_ns)};
    }
  }
  // A stamp that moved during the read, or a parse failure on a recently stamped file, makes the
  // read unsettled.
  auto credentials = read_credentials(text->text);
  // An empty file does not parse either.
  const bool unsettled = !text->steady || (!credentials && detail::racy(text->stamp, seen_at_ns));
  if (!credentials) {
    return StampedCredentials{Unexpected(ConfigError::parse("failed to parse " + path.string(),
                                                            std::move(credentials).error())),
                              text->stamp, std::nullopt, unsettled};
  }
  return StampedCredentials{std::optional<Credentials>(std::move(credentials).value()), text->stamp,
                            std::move(text->text), unsettled};
}

StampedCredentials load_settled_credentials(const std::filesystem::path& store_dir,
                                            std::string_view context, const AttemptWait& wait) {
  return detail::settled([&] { return load_stamped_credentials(store_dir, context); }, wait);
}

Expected<std::optional<Credentials>, ConfigError> load_credentials_from(
    const std::filesystem::path& store_dir, std::string_view context) {
  return load_settled_credentials(store_dir, context).record;
}

Expected<std::filesystem::path, ConfigError> ensure_credentials_dir(
    const std::filesystem::path& store_dir) {
  std::filesystem::path directory = store_dir / "credentials";
  if (auto made = make_directories(directory); !made) {
    return Unexpected(ConfigError::io(
        "failed to create credentials directory " + directory.string(), std::move(made).error()));
  }
  return directory;
}

Expected<void, ConfigError> save_credentials_to(const std::filesystem::path& store_dir,
                                                std::string_view context,
                                                const Credentials& credentials) {
  // No condition is given, and whether the write took place is dropped, so only failures reach the
  // caller.
  ORVIK_TRY(save_credentials_if(store_dir, context, credentials, {}));
  return {};
}

Expected<bool, ConfigError> save_credentials_if(const std::filesystem::path& store_dir,
                                                std::string_view context,
                                                const Credentials& credentials,
                                                const std::function<bool()>& may_replace) {
  // The name is checked before the directory is made, so a refused name leaves the store
  // unchanged.
  ORVIK_TRY(check_context_name(context));
  ORVIK_TRY_ASSIGN(const std::filesystem::path directory, ensure_credentials_dir(store_dir));
  auto text = write_credentials(credentials);
  // A serialization failure returns before anything is written.
  if (!text)
    return Unexpected(
        ConfigError::serialize("failed to serialize credentials", std::move(text).error()));
  ORVIK_TRY_ASSIGN(
      const bool written,
      detail::atomic_write_if(directory / context, *text, detail::system_calls(), may_replace));
  // Leftover temporary files are swept only after a write that took place.
  if (written) detail::remove_abandoned_temp_files(directory);
  return written;
}

bool is_expired(const Credentials& credentials, UtcInstant now) {
  // A missing expiry, or one that does not parse, counts as not expired.
  if (!credentials.expires_at) return false;
  const auto expiry = parse_rfc3339(*credentials.expires_at);
  if (!expiry) return false;
  // Whole seconds left, truncated toward zero.
  std::int64_t seconds_left = (expiry->seconds - now.seconds).count();
  const std::int64_t nanoseconds_left =
      static_cast<std::int64_t>(expiry->nanoseconds) - static_cast<std::int64_t>(now.nanoseconds);
  // This step borrows across the second boundary: an expiry 30 s minus 300000000 ns ahead gives 29
  // whole seconds, which is under 30, so the credentials count as expired.
  if (seconds_left > 0 && nanoseconds_left < 0) --seconds_left;
  if (seconds_left < 0 && nanoseconds_left > 0) ++seconds_left;
  // Anything with fewer than 30 whole seconds left, past expiries included, counts as expired.
  return seconds_left < 30;
}

}  // namespace orvik::vedovoda
