#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "orvik/http/client.hpp"
#include "orvik/support/error.hpp"
#include "orvik/vedovoda/rfc3339.hpp"
#include "orvik/vedovoda/types.hpp"

namespace orvik::api {

class PendingLog;

using UtcClock = std::function<vedovoda::UtcInstant()>;

// A complete Authorization value and the stated expiry of its token; used
// while the current time is more than 30 seconds before that expiry.
struct CachedHeader {
  std::string header;
  vedovoda::UtcInstant expires_at;
};

// The Authorization value of one context of the command-line tool, from its
// stored credentials: used while fresh, refreshed through the context's
// OIDC block when expired, else a client-credentials grant when the block
// has a secret, else the expired token itself. New credentials are written
// back to the store.
//
// Requests that miss the cache take turns at the store and the grants, and
// the second one first looks at the cache again: concurrent requests that
// find the credentials expired make one refresh, not one each (providers
// that rotate refresh tokens revoke the whole login when one is reused).
// Log records are written only after every lock is released. The grants'
// stop check may run code (a signal handler) that asks for a token again on
// the thread that holds the turn: that request fails at once, since waiting
// would never end and refreshing again would spend the refresh token twice.
class VedovodaCredentialProvider {
 public:
  VedovodaCredentialProvider(std::string context, std::filesystem::path store_dir,
                             std::optional<vedovoda::OidcConfig> oidc, http::ClientRef transport,
                             UtcClock now = vedovoda::UtcInstant::now);

  // "Bearer {token}". Failures are final texts:
  // "vedovoda token acquisition failed: {}" with "Failed to load orvikctl
  // credentials: {}" or "No orvikctl credentials available for context '{}'
  // and no way to acquire them", and "Invalid orvikctl token value: failed
  // to parse header value" for a token that cannot be sent (never cached,
  // never saved when it came from a grant). A grant that `should_stop` ended
  // ends the call with interrupted_error(), trying no fallback.
  Expected<std::string, Error> get_token(const http::StopCheck& should_stop = {}) const;

  // Replaces the cache entry; the expiry is the record's `expiresAt`, or an
  // hour from now when it is absent or not RFC 3339.
  void cache_credentials(std::string header, const vedovoda::Credentials& credentials) const;

  const std::string& context() const noexcept { return context_; }
  const std::filesystem::path& store_dir() const noexcept { return store_dir_; }
  const std::optional<vedovoda::OidcConfig>& oidc() const noexcept { return oidc_; }

 private:
  std::optional<std::string> cached_header() const;
  Expected<std::string, Error> acquire(PendingLog& log, const http::StopCheck& should_stop) const;
  Expected<std::string, Error> use(const vedovoda::Credentials& record) const;

  std::string context_;
  std::filesystem::path store_dir_;
  std::optional<vedovoda::OidcConfig> oidc_;
  http::ClientRef transport_;
  UtcClock now_;
  mutable std::mutex cache_mutex_;
  mutable std::optional<CachedHeader> cache_;
  // Held from the store read through the grants and the write-back, by the
  // thread named in `turn_holder_`.
  mutable std::mutex acquire_mutex_;
  mutable std::atomic<std::thread::id> turn_holder_{};
};

}  // namespace orvik::api
