#include "orvik/api/vedovoda_credential_provider.hpp"

#include <chrono>
#include <utility>

#include "orvik/api/header_value.hpp"
#include "orvik/vedovoda/grants.hpp"
#include "orvik/vedovoda/store.hpp"
#include "pending_log.hpp"

namespace orvik::api {
namespace {

Error invalid_token() {
  return Error{"Invalid orvikctl token value: " + std::string(kInvalidHeaderValue)};
}

bool usable(const vedovoda::Credentials& record, vedovoda::UtcInstant now) {
  return !record.access_token.empty() && !vedovoda::is_expired(record, now);
}

}  // namespace

VedovodaCredentialProvider::VedovodaCredentialProvider(std::string context,
                                                       std::filesystem::path store_dir,
                                                       std::optional<vedovoda::OidcConfig> oidc,
                                                       http::ClientRef transport, UtcClock now)
    : context_(std::move(context)),
      store_dir_(std::move(store_dir)),
      oidc_(std::move(oidc)),
      transport_(std::move(transport)),
      now_(std::move(now)) {}

std::optional<std::string> VedovodaCredentialProvider::cached_header() const {
  vedovoda::UtcInstant now = now_();
  std::lock_guard lock(cache_mutex_);
  if (!cache_) return std::nullopt;
  vedovoda::UtcInstant usable_until = cache_->expires_at;
  usable_until.seconds -= std::chrono::seconds(30);
  if (!(now < usable_until)) return std::nullopt;
  return cache_->header;
}

void VedovodaCredentialProvider::cache_credentials(std::string header,
                                                   const vedovoda::Credentials& credentials) const {
  std::optional<vedovoda::UtcInstant> expires_at;
  if (credentials.expires_at) expires_at = vedovoda::parse_rfc3339(*credentials.expires_at);
  if (!expires_at) {
    expires_at = now_();
    expires_at->seconds += std::chrono::seconds(3600);
  }
  std::lock_guard lock(cache_mutex_);
  cache_ = CachedHeader{std::move(header), *expires_at};
}

Expected<std::string, Error> VedovodaCredentialProvider::get_token(
    const http::StopCheck& should_stop) const {
  // Declared first so that its records are written after every lock here
  // has been released.
  PendingLog log;
  const std::string cached_line = "Using cached orvikctl token for context '" + context_ + "'";
  if (auto header = cached_header()) {
    log.debug(cached_line);
    return std::move(*header);
  }
  if (turn_holder_.load() == std::this_thread::get_id()) {
    return Unexpected(Error{"vedovoda token acquisition failed: the credentials of context '" +
                            context_ + "' are being refreshed by a call that this one interrupts"});
  }
  std::lock_guard turn(acquire_mutex_);
  turn_holder_.store(std::this_thread::get_id());
  struct Release {
    std::atomic<std::thread::id>& holder;
    ~Release() { holder.store(std::thread::id{}); }
  } release{turn_holder_};
  // Whoever held the turn before may have just stored a fresh value.
  if (auto header = cached_header()) {
    log.debug(cached_line);
    return std::move(*header);
  }
  return acquire(log, should_stop);
}

Expected<std::string, Error> VedovodaCredentialProvider::use(
    const vedovoda::Credentials& record) const {
  if (!is_valid_header_value(record.access_token)) return Unexpected(invalid_token());
  std::string header = "Bearer " + record.access_token;
  cache_credentials(header, record);
  return header;
}

Expected<std::string, Error> VedovodaCredentialProvider::acquire(
    PendingLog& log, const http::StopCheck& should_stop) const {
  const std::string quoted_context = "'" + context_ + "'";
  auto first_read = vedovoda::load_credentials_from(store_dir_, context_);
  if (!first_read)
    return Unexpected(
        Error{"vedovoda token acquisition failed: Failed to load orvikctl credentials: " +
              first_read.error().display()});
  const std::optional<vedovoda::Credentials> first = std::move(*first_read);

  if (first) {
    if (usable(*first, now_())) {
      log.debug("Using fresh orvikctl credentials from disk for context " + quoted_context);
      return use(*first);
    }
    if (oidc_ && first->refresh_token) {
      log.debug("Refreshing expired token via OIDC for context " + quoted_context);
      auto refreshed = vedovoda::refresh_access_token(*oidc_, *first->refresh_token, *transport_,
                                                      now_(), should_stop);
      if (!refreshed && refreshed.error().interrupted()) return Unexpected(interrupted_error());
      if (refreshed) {
        // Checked before it is saved: a token that cannot be sent would
        // otherwise be read back and fail every request until it expired.
        if (!is_valid_header_value(refreshed->access_token)) return Unexpected(invalid_token());
        if (auto saved = vedovoda::save_credentials_to(store_dir_, context_, *refreshed); !saved)
          log.warn("Failed to save refreshed credentials to disk: " + saved.error().display());
        log.info("Token refreshed successfully for context " + quoted_context);
        return use(*refreshed);
      }
      log.warn("Token refresh failed for context " + quoted_context + ", trying fallbacks");
    }
  }

  // Another program may have renewed the file in the meantime.
  std::optional<std::string> stored_refresh_token = first ? first->refresh_token : std::nullopt;
  if (auto second = vedovoda::load_credentials_from(store_dir_, context_); second && *second) {
    const vedovoda::Credentials& record = **second;
    if (usable(record, now_())) return use(record);
    stored_refresh_token = record.refresh_token;
  }

  if (oidc_ && oidc_->client_secret) {
    log.debug("Attempting client_credentials grant for context " + quoted_context);
    auto granted = vedovoda::client_credentials_token(*oidc_, *oidc_->client_secret, *transport_,
                                                      now_(), should_stop);
    if (!granted && granted.error().interrupted()) return Unexpected(interrupted_error());
    if (granted) {
      if (!is_valid_header_value(granted->access_token)) return Unexpected(invalid_token());
      // The grant brings no refresh token; the stored one still serves the
      // user's own login.
      granted->refresh_token = stored_refresh_token;
      if (auto saved = vedovoda::save_credentials_to(store_dir_, context_, *granted); !saved)
        log.warn("Failed to save credentials to disk: " + saved.error().display());
      log.info("Acquired token via client_credentials for context " + quoted_context);
      return use(*granted);
    }
  }

  if (first && !first->access_token.empty()) {
    if (!is_valid_header_value(first->access_token)) return Unexpected(invalid_token());
    log.warn("Using expired token for context " + quoted_context + " \u2014 server may reject it");
    return "Bearer " + first->access_token;
  }
  return Unexpected(
      Error{"vedovoda token acquisition failed: No orvikctl credentials available for context " +
            quoted_context + " and no way to acquire them"});
}

}  // namespace orvik::api
