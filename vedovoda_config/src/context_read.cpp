#include <orvik/vedovoda/context_read.hpp>
#include <orvik/vedovoda/store.hpp>

#include "stamped_loads.hpp"

#include <utility>

namespace orvik::vedovoda {

ContextFiles ContextFiles::of(std::filesystem::path store_dir, std::string context) {
  std::filesystem::path config = store_dir / "config";
  // A name the store refuses names no file: nothing is looked at for it.
  std::filesystem::path credentials =
      check_context_name(context) ? store_dir / "credentials" / context : std::filesystem::path();
  return ContextFiles{std::move(store_dir), std::move(context), std::move(config),
                      std::move(credentials)};
}

Expected<ContextRead, ConfigError> read_context_with_credentials(
    const ContextFiles& files, int attempts, const std::function<void()>& between_reads) {
  for (int attempt = 1;; ++attempt) {
    ORVIK_TRY_ASSIGN(StampedConfig config, load_stamped_config(files.store_dir));
    const auto found = config.config.contexts.find(files.context);
    if (found == config.config.contexts.end()) {
      return Unexpected(ConfigError::message("the context '" + files.context +
                                             "' is no longer in " + files.config.string()));
    }
    if (between_reads) between_reads();
    StampedCredentials credentials = load_stamped_credentials(files.store_dir, files.context);
    if (stamp_of(files.config) == config.stamp) {
      return ContextRead{std::move(found->second), std::move(credentials.record), config.stamp,
                         credentials.stamp};
    }
    if (attempt >= attempts) {
      return Unexpected(ConfigError::message(
          "the context '" + files.context + "' kept changing in " + files.config.string() +
          " while its credentials were read (" + std::to_string(attempts) + " times)"));
    }
  }
}

bool still_on_disk(const ContextRead& read, const ContextFiles& files) {
  return stamp_of(files.config) == read.config_stamp &&
         (files.credentials.empty() ? !read.credentials_stamp.exists
                                    : stamp_of(files.credentials) == read.credentials_stamp);
}

Expected<CurrentContextRead, ConfigError> read_current_context(
    const std::filesystem::path& store_dir) {
  ORVIK_TRY_ASSIGN(StampedConfig config, load_stamped_config(store_dir));
  CurrentContextRead read{std::nullopt, config.stamp};
  if (config.config.current()) read.name = std::move(config.config.current_context);
  return read;
}

bool still_on_disk(const CurrentContextRead& read, const std::filesystem::path& config) {
  return stamp_of(config) == read.config_stamp;
}

}  // namespace orvik::vedovoda
