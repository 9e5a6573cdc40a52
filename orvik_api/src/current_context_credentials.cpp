/*
 * Gives stored-credential authorization for whichever context the store's config file currently
 * names. The file is re-read only when its stamp no longer stands. The last read and the provider
 * built for it are kept together as one snapshot, swapped under a mutex. A provider is reused
 * while the context name stays the same, so its caches survive other edits to the file.
 */
#include "orvik/api/current_context_credentials.hpp"

#include <utility>

namespace orvik::api {

CurrentContextCredentials::CurrentContextCredentials(
    std::filesystem::path store_dir, http::ClientRef transport, UtcClock now,
    std::chrono::milliseconds lock_wait, std::optional<vedovoda::CurrentContextRead> first_read,
    std::function<vedovoda::FileStamp(vedovoda::FileStamp)> seen_as)
    : store_dir_(std::move(store_dir)),
      config_(store_dir_ / "config"),
      transport_(std::move(transport)),
      now_(std::move(now)),
      lock_wait_(lock_wait),
      seen_as_(std::move(seen_as)) {
  if (first_read) {
    // The stamp passes through seen before it is kept, as the fresh stamps compared against it do,
    // so both sides of stamp_stands are taken the same way.
    first_read->config_stamp = seen(first_read->config_stamp);
    last_ = resolve(nullptr, std::move(*first_read));
  }
}

std::shared_ptr<const CurrentContextCredentials::Resolution> CurrentContextCredentials::resolve(
    std::shared_ptr<const Resolution> last, vedovoda::CurrentContextRead read) const {
  std::shared_ptr<const VedovodaCredentialProvider> provider;
  if (last && last->provider && read.name == last->provider->context()) {
    provider = last->provider;
  } else if (read.name) {
    provider = std::make_shared<const VedovodaCredentialProvider>(*read.name, store_dir_,
                                                                  transport_, now_, lock_wait_);
  }
  // With no context named, provider stays null, which get_token reports as no stored credentials.
  return std::make_shared<const Resolution>(Resolution{std::move(read), std::move(provider)});
}

std::shared_ptr<const VedovodaCredentialProvider> CurrentContextCredentials::provider() const {
  std::lock_guard lock(last_mutex_);
  return last_ ? last_->provider : nullptr;
}

Expected<StoredAuthorization, Error> CurrentContextCredentials::get_token(
    const std::optional<url::Origin>& request_origin, const http::StopCheck& should_stop,
    std::optional<std::uint64_t> time_limit) const {
  std::shared_ptr<const Resolution> last;
  {
    std::lock_guard lock(last_mutex_);
    last = last_;
  }
  // The current context is resolved first: a cache asked before would be
  // the one of the context last found, which the tool may have switched.
  const vedovoda::FileStamp config_now = vedovoda::stamp_of(config_);
  // The provider's cached header is tried only while the config file's stamp still stands; a cache
  // miss falls through to the provider's full get_token at the end.
  if (last &&
      vedovoda::stamp_stands(seen(config_now), last->read.config_stamp, last->read.seen_at_ns)) {
    if (!last->provider) return StoredAuthorization(NoStoredCredentials{});
    if (auto header = last->provider->cached_token(request_origin, &config_now))
      return StoredAuthorization(std::move(*header));
  } else {
    // Found before (a client is built without a first read only when the
    // file could not be read): missing now, it may be an editor's save
    // under way.
    const bool was_there = !last || last->read.config_stamp.exists;
    auto read = vedovoda::read_current_context(store_dir_, {}, was_there);
    // On a failed read the last provider, if any, keeps serving; only without one is the failure
    // returned as an unreadable store.
    if (!read) {
      if (last && last->provider)
        return last->provider->get_token(request_origin, should_stop, time_limit);
      return StoredAuthorization(NoStoredCredentials{read.error().display()});
    }
    read->config_stamp = seen(read->config_stamp);
    // The file was there before and is missing now. The new resolution is still stored first, so
    // the next call compares against the missing file.
    const bool gone = was_there && !read->config_stamp.exists;
    last = resolve(std::move(last), std::move(read).value());
    {
      std::lock_guard lock(last_mutex_);
      last_ = last;
    }
    if (gone)
      return StoredAuthorization(NoStoredCredentials{config_.string() + " no longer exists"});
  }
  if (!last->provider) return StoredAuthorization(NoStoredCredentials{});
  return last->provider->get_token(request_origin, should_stop, time_limit);
}

}  // namespace orvik::api
