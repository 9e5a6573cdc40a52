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

Error load_failure(const vedovoda::ConfigError& error) {
  return Error{"vedovoda token acquisition failed: Failed to load orvikctl credentials: " +
               error.display()};
}

bool usable(const vedovoda::Credentials& record, vedovoda::UtcInstant now) {
  return !record.access_token.empty() && !vedovoda::is_expired(record, now);
}

// The context's entry in the tool's file: where its credentials belong and
// how they are renewed. Read again with every read of the credentials.
struct ContextEntry {
  CredentialServer server;
  std::optional<vedovoda::OidcConfig> oidc;
  friend bool operator==(const ContextEntry&, const ContextEntry&) = default;
};

Expected<ContextEntry, vedovoda::ConfigError> read_context(const std::filesystem::path& store_dir,
                                                           const std::string& context) {
  auto config = vedovoda::load_config_from(store_dir);
  if (!config) return Unexpected(std::move(config).error());
  const auto found = config->contexts.find(context);
  if (found == config->contexts.end()) {
    return Unexpected(vedovoda::ConfigError::message(
        "the context '" + context + "' is no longer in " + (store_dir / "config").string()));
  }
  return ContextEntry{CredentialServer::of(found->second.server), found->second.oidc};
}

// A token renewed for one server is not written under a context that names
// another by now: a later read would send it there.
Expected<void, vedovoda::ConfigError> save_unless_changed(const std::filesystem::path& store_dir,
                                                          const std::string& context,
                                                          const ContextEntry& read_with,
                                                          const vedovoda::Credentials& renewed) {
  auto now = read_context(store_dir, context);
  if (!now) return Unexpected(std::move(now).error());
  if (!(*now == read_with)) {
    return Unexpected(vedovoda::ConfigError::message("the context '" + context + "' changed in " +
                                                     (store_dir / "config").string() +
                                                     " while its token was renewed"));
  }
  return vedovoda::save_credentials_to(store_dir, context, renewed);
}

}  // namespace

CredentialServer CredentialServer::of(std::optional<std::string> server) {
  std::optional<url::Origin> origin;
  if (server) {
    if (auto parsed = url::parse(*server)) origin = parsed->origin();
  }
  return CredentialServer{std::move(server), std::move(origin)};
}

bool CredentialServer::admits(const std::optional<url::Origin>& request) const {
  return !server || (origin && origin == request);
}

VedovodaCredentialProvider::VedovodaCredentialProvider(std::string context,
                                                       std::filesystem::path store_dir,
                                                       http::ClientRef transport, UtcClock now)
    : context_(std::move(context)),
      store_dir_(std::move(store_dir)),
      transport_(std::move(transport)),
      now_(std::move(now)) {}

std::optional<std::string> VedovodaCredentialProvider::cached_header(
    const std::optional<url::Origin>& request_origin) const {
  vedovoda::UtcInstant now = now_();
  std::lock_guard lock(cache_mutex_);
  if (!cache_) return std::nullopt;
  vedovoda::UtcInstant usable_until = cache_->expires_at;
  usable_until.seconds -= std::chrono::seconds(30);
  if (!(now < usable_until)) return std::nullopt;
  // Another origin misses: the store may name that one by now.
  if (!cache_->server.admits(request_origin)) return std::nullopt;
  return cache_->header;
}

void VedovodaCredentialProvider::cache_credentials(std::string header,
                                                   const vedovoda::Credentials& credentials,
                                                   CredentialServer server) const {
  std::optional<vedovoda::UtcInstant> expires_at;
  if (credentials.expires_at) expires_at = vedovoda::parse_rfc3339(*credentials.expires_at);
  if (!expires_at) {
    expires_at = now_();
    expires_at->seconds += std::chrono::seconds(3600);
  }
  std::lock_guard lock(cache_mutex_);
  cache_ = CachedHeader{std::move(header), *expires_at, std::move(server)};
}

Expected<StoredAuthorization, Error> VedovodaCredentialProvider::get_token(
    const std::optional<url::Origin>& request_origin, const http::StopCheck& should_stop) const {
  // Declared first so that its records are written after every lock here
  // has been released.
  PendingLog log;
  const std::string cached_line = "Using cached orvikctl token for context '" + context_ + "'";
  if (auto header = cached_header(request_origin)) {
    log.debug(cached_line);
    return StoredAuthorization(std::move(*header));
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
  if (auto header = cached_header(request_origin)) {
    log.debug(cached_line);
    return StoredAuthorization(std::move(*header));
  }
  return acquire(log, request_origin, should_stop);
}

Expected<StoredAuthorization, Error> VedovodaCredentialProvider::use(
    const vedovoda::Credentials& record, const CredentialServer& server) const {
  if (!is_valid_header_value(record.access_token)) return Unexpected(invalid_token());
  std::string header = "Bearer " + record.access_token;
  cache_credentials(header, record, server);
  return StoredAuthorization(std::move(header));
}

Expected<StoredAuthorization, Error> VedovodaCredentialProvider::acquire(
    PendingLog& log, const std::optional<url::Origin>& request_origin,
    const http::StopCheck& should_stop) const {
  const std::string quoted_context = "'" + context_ + "'";
  // The server and the OIDC block come from the same read as the
  // credentials: the tool may have re-pointed the context since the last.
  auto entry = read_context(store_dir_, context_);
  if (!entry) return Unexpected(load_failure(entry.error()));
  const CredentialServer& server = entry->server;
  if (!server.admits(request_origin)) return StoredAuthorization(WithheldCredentials{server});
  const std::optional<vedovoda::OidcConfig>& oidc = entry->oidc;

  auto first_read = vedovoda::load_credentials_from(store_dir_, context_);
  if (!first_read) return Unexpected(load_failure(first_read.error()));
  const std::optional<vedovoda::Credentials> first = std::move(*first_read);

  if (first) {
    if (usable(*first, now_())) {
      log.debug("Using fresh orvikctl credentials from disk for context " + quoted_context);
      return use(*first, server);
    }
    if (oidc && first->refresh_token) {
      log.debug("Refreshing expired token via OIDC for context " + quoted_context);
      auto refreshed = vedovoda::refresh_access_token(*oidc, *first->refresh_token, *transport_,
                                                      now_(), should_stop);
      if (!refreshed && refreshed.error().interrupted()) return Unexpected(interrupted_error());
      if (refreshed) {
        // Checked before it is saved: a token that cannot be sent would
        // otherwise be read back and fail every request until it expired.
        if (!is_valid_header_value(refreshed->access_token)) return Unexpected(invalid_token());
        if (auto saved = save_unless_changed(store_dir_, context_, *entry, *refreshed); !saved)
          log.warn("Failed to save refreshed credentials to disk: " + saved.error().display());
        log.info("Token refreshed successfully for context " + quoted_context);
        return use(*refreshed, server);
      }
      log.warn("Token refresh failed for context " + quoted_context + ", trying fallbacks");
    }
  }

  // Another program may have renewed the file in the meantime; a record
  // read after the context changed belongs to another server, or another
  // login, and is passed over.
  std::optional<std::string> stored_refresh_token = first ? first->refresh_token : std::nullopt;
  if (auto again = read_context(store_dir_, context_); again && *again == *entry) {
    if (auto second = vedovoda::load_credentials_from(store_dir_, context_); second && *second) {
      const vedovoda::Credentials& record = **second;
      if (usable(record, now_())) return use(record, server);
      stored_refresh_token = record.refresh_token;
    }
  }

  if (oidc && oidc->client_secret) {
    log.debug("Attempting client_credentials grant for context " + quoted_context);
    auto granted = vedovoda::client_credentials_token(*oidc, *oidc->client_secret, *transport_,
                                                      now_(), should_stop);
    if (!granted && granted.error().interrupted()) return Unexpected(interrupted_error());
    if (granted) {
      if (!is_valid_header_value(granted->access_token)) return Unexpected(invalid_token());
      // The grant brings no refresh token; the stored one still serves the
      // user's own login.
      granted->refresh_token = stored_refresh_token;
      if (auto saved = save_unless_changed(store_dir_, context_, *entry, *granted); !saved)
        log.warn("Failed to save credentials to disk: " + saved.error().display());
      log.info("Acquired token via client_credentials for context " + quoted_context);
      return use(*granted, server);
    }
  }

  if (first && !first->access_token.empty()) {
    if (!is_valid_header_value(first->access_token)) return Unexpected(invalid_token());
    log.warn("Using expired token for context " + quoted_context + " \u2014 server may reject it");
    return StoredAuthorization("Bearer " + first->access_token);
  }
  return Unexpected(
      Error{"vedovoda token acquisition failed: No orvikctl credentials available for context " +
            quoted_context + " and no way to acquire them"});
}

}  // namespace orvik::api
