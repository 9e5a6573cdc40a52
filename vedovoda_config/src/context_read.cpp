#include <orvik/vedovoda/context_read.hpp>
#include <orvik/vedovoda/store.hpp>
#include <orvik/vedovoda/text_file.hpp>

#include "settling.hpp"
#include "stamped_loads.hpp"

#include <time.h>

#include <utility>

namespace orvik::vedovoda {
namespace {

using detail::kAttempts;
using detail::racy;
using detail::wall_clock_ns;

// The stamp of the file at `path` when it still holds `text` (null: none
// was read), read as the version `stamp` after `seen_at_ns`; none when it
// changed. The clock for a comparison is read only when one is made, into
// `compared_at_ns`.
std::optional<FileStamp> holding(const ContextFiles& files, const std::filesystem::path& path,
                                 const FileStamp& stamp, const std::string* text,
                                 std::int64_t seen_at_ns, std::int64_t* compared_at_ns = nullptr) {
  const FileStamp now = files.seen(stamp_of(path));
  if (stamp_stands(now, stamp, seen_at_ns)) return now;
  if (!now.exists || !text) return std::nullopt;
  if (compared_at_ns && *compared_at_ns == 0) *compared_at_ns = wall_clock_ns();
  auto again = read_stamped_text_file(path);
  if (!again || again->text != *text) return std::nullopt;
  return files.seen(again->stamp);
}

// Whether the credential file still holds what `credentials` read. Asked
// after "config" was found holding its text again only by comparing it:
// rewritten between the two looks (or too lately for its stamp to tell), it
// may have named another server while the credentials were read, as a tool
// moving the context from A to B and back does (A's text, B's login, A's
// text). A login's text is its own, so one still there after "config" was
// looked at again stood on disk together with it. A file that failed to
// read pairs no login with anything, and keeps its failure.
bool credentials_held(const ContextFiles& files, const StampedCredentials& credentials,
                      std::int64_t seen_at_ns) {
  if (files.credentials.empty() || !credentials.record) return true;
  return holding(files, files.credentials, files.seen(credentials.stamp),
                 credentials.text ? &*credentials.text : nullptr, seen_at_ns)
      .has_value();
}

// The context's server in the tool's file as it stands; none when it cannot
// be told.
std::optional<std::optional<std::string>> server_now(const ContextFiles& files,
                                                     const AttemptWait& wait) {
  auto config = load_settled_config(files.store_dir, wait, /*was_there=*/true).config;
  if (!config) return std::nullopt;
  const auto found = config->contexts.find(files.context);
  if (found == config->contexts.end()) return std::nullopt;
  return found->second.server;
}

}  // namespace

std::int64_t timestamp_granularity_ns() {
  static const std::int64_t granularity = [] {
    // HZ=100's tick, should the clock not say.
    struct timespec tick = {0, 10'000'000};
    ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
    return std::int64_t{2'000'000'000} + static_cast<std::int64_t>(tick.tv_sec) * 1'000'000'000 +
           tick.tv_nsec;
  }();
  return granularity;
}

ContextFiles ContextFiles::of(std::filesystem::path store_dir, std::string context) {
  std::filesystem::path config = store_dir / "config";
  // A name the store refuses names no file: nothing is looked at for it.
  std::filesystem::path credentials =
      check_context_name(context) ? store_dir / "credentials" / context : std::filesystem::path();
  return ContextFiles{
      std::move(store_dir), std::move(context), std::move(config), std::move(credentials), {}};
}

Expected<ContextRead, ContextReadFailure> read_context_with_credentials(
    const ContextFiles& files, const ContextReadSeams& seams) {
  std::vector<std::optional<std::string>> servers;
  for (int attempt = 1;; ++attempt) {
    // The last attempt takes a file as it finds it.
    const bool last = attempt == kAttempts;
    // The context was read from "config": one missing now may be a save
    // under way.
    StampedConfig config = load_stamped_config(files.store_dir, /*was_there=*/true);
    const std::int64_t seen_at_ns = config.seen_at_ns;
    if (config.unsettled && !last) {
      detail::wait_after(attempt, seams.wait);
      continue;
    }
    if (!config.config) return Unexpected(ContextReadFailure{std::move(config.config).error(), {}});
    config.stamp = files.seen(config.stamp);
    const auto found = config.config->contexts.find(files.context);
    if (found == config.config->contexts.end()) {
      return Unexpected(
          ContextReadFailure{ConfigError::message("the context '" + files.context +
                                                  "' is no longer in " + files.config.string()),
                             {}});
    }
    if (seams.between_reads) seams.between_reads();
    StampedCredentials credentials = load_stamped_credentials(files.store_dir, files.context);
    if (!credentials.unsettled || last) {
      std::int64_t compared_at_ns = 0;
      const auto stamp =
          holding(files, files.config, config.stamp, &config.text, seen_at_ns, &compared_at_ns);
      if (stamp && (compared_at_ns == 0 || credentials_held(files, credentials, seen_at_ns))) {
        return ContextRead{std::move(found->second), std::move(credentials.record),
                           ReadVersions{*stamp, files.seen(credentials.stamp), seen_at_ns},
                           std::move(config.text), std::move(credentials.text)};
      }
    }
    servers.push_back(found->second.server);
    if (last) {
      // The version after the last change, when it can be told; without
      // it, no request can be said to be elsewhere.
      if (auto now = server_now(files, seams.wait)) {
        servers.push_back(std::move(*now));
      } else {
        servers.clear();
      }
      return Unexpected(ContextReadFailure{
          ConfigError::message("the context '" + files.context + "' kept changing in " +
                               files.config.string() + " while its credentials were read (" +
                               std::to_string(kAttempts) + " times)"),
          std::move(servers)});
    }
    detail::wait_after(attempt, seams.wait);
  }
}

std::optional<ReadVersions> versions_on_disk(const ContextRead& read, const ContextFiles& files) {
  std::int64_t compared_at_ns = 0;
  const auto config = holding(files, files.config, read.versions.config, &read.config_text,
                              read.versions.seen_at_ns, &compared_at_ns);
  if (!config) return std::nullopt;
  std::optional<FileStamp> credentials;
  if (files.credentials.empty()) {
    if (!read.versions.credentials.exists) credentials = read.versions.credentials;
  } else {
    credentials = holding(files, files.credentials, read.versions.credentials,
                          read.credentials_text ? &*read.credentials_text : nullptr,
                          read.versions.seen_at_ns, &compared_at_ns);
  }
  if (!credentials) return std::nullopt;
  return ReadVersions{*config, *credentials,
                      compared_at_ns != 0 ? compared_at_ns : read.versions.seen_at_ns};
}

bool stamp_stands(const FileStamp& now, const FileStamp& read, std::int64_t seen_at_ns) {
  return now == read && !racy(read, seen_at_ns);
}

Expected<CurrentContextRead, ConfigError> read_current_context(
    const std::filesystem::path& store_dir, const AttemptWait& wait, bool was_there) {
  StampedConfig config = load_settled_config(store_dir, wait, was_there);
  if (!config.config) return Unexpected(std::move(config.config).error());
  if (config.stamp.exists && config.text.empty())
    return Unexpected(ConfigError::message((store_dir / "config").string() + " is empty"));
  CurrentContextRead read{std::nullopt, config.stamp, config.seen_at_ns};
  if (config.config->current()) read.name = std::move(config.config->current_context);
  return read;
}

}  // namespace orvik::vedovoda
