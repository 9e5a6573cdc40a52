#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/config_error.hpp>
#include <orvik/vedovoda/rfc3339.hpp>
#include <orvik/vedovoda/types.hpp>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace orvik::vedovoda {

// The command-line tool's store: the directory ".vedovoda" in the user's
// home, holding the file "config" (read only) and the directory
// "credentials" with one file per context, or the older single file
// "credentials" that the first read converts. Nothing here keeps state,
// logs or retries; every failure is a ConfigError.

// HOME, or the home directory of the password database when HOME is unset
// or empty; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

// $HOME/.vedovoda, or the home directory of the password database when HOME
// is unset or empty. Creates nothing.
Expected<std::filesystem::path, ConfigError> config_dir();
// The same from the given HOME value (null when unset) and user id.
Expected<std::filesystem::path, ConfigError> config_dir_from(const char* home, uid_t user);

// The tool's contexts; the empty configuration when "config" is missing.
// Like every file of the store it is read only when it is a regular file of
// at most 16 MiB; anything else is a read failure naming the file.
// `was_there`: the caller found the file before, so one missing now may be
// an editor's save under way (the old file renamed aside, the new one not
// yet written): it is looked for again after short waits.
Expected<VedovOdaConfig, ConfigError> load_config_from(const std::filesystem::path& store_dir,
                                                       bool was_there = false);

// Context names become file names, so only plain names are taken: not
// empty, ".", "..", a name holding "/" or a NUL byte, nor the name of a
// temporary file of `atomic_write` (".tmp" and six letters or digits).
Expected<void, ConfigError> check_context_name(std::string_view context);

// The context's stored tokens, none when it has no file. Converts the older
// single file first.
Expected<std::optional<Credentials>, ConfigError> load_credentials_from(
    const std::filesystem::path& store_dir, std::string_view context);

// Converts the older single file "credentials" into the directory of that
// name, one file per context. Every file is written before the older file
// is replaced, so a failure or a crash loses nothing: until the directory
// takes its place, the older file stays and the next read tries again.
Expected<void, ConfigError> migrate_credentials_if_needed(const std::filesystem::path& store_dir);

// Creates "credentials" (mode 0700) and any missing directory above it.
Expected<std::filesystem::path, ConfigError> ensure_credentials_dir(
    const std::filesystem::path& store_dir);

// Replaces the context's credential file whole. After a successful write it
// removes the temporary files that killed writers left beside it: regular
// files of the temporary-name pattern last changed ten minutes ago or more.
Expected<void, ConfigError> save_credentials_to(const std::filesystem::path& store_dir,
                                                std::string_view context,
                                                const Credentials& credentials);

// `save_credentials_to` as a compare-and-swap, for a file another program
// writes too: `may_replace` is asked once the new file is written and
// synced, right before it takes the old one's place, and when it says no
// nothing is written (false). It should look at what that program writes.
Expected<bool, ConfigError> save_credentials_if(const std::filesystem::path& store_dir,
                                                std::string_view context,
                                                const Credentials& credentials,
                                                const std::function<bool()>& may_replace);

// Writes `bytes` to a new temporary file (mode 0600) beside `target`, syncs
// it, renames it over `target` and syncs the directory. The target is always
// either its old or its new content; after a failure no temporary file is left.
Expected<void, ConfigError> atomic_write(const std::filesystem::path& target,
                                         std::string_view bytes);

// Whether fewer than 30 whole seconds remain until `expires_at` at `now`;
// false when the expiry is absent or not RFC 3339.
bool is_expired(const Credentials& credentials, UtcInstant now);
inline bool is_expired(const Credentials& credentials) {
  return is_expired(credentials, UtcInstant::now());
}

}  // namespace orvik::vedovoda
