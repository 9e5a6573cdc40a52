#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "orvik/http/client.hpp"
#include "orvik/support/error.hpp"
#include "orvik/url/url.hpp"
#include "orvik/vedovoda/rfc3339.hpp"
#include "orvik/vedovoda/types.hpp"

namespace orvik::api {

class PendingLog;

using UtcClock = std::function<vedovoda::UtcInstant()>;

// The server that a context's stored credentials belong to, as the store
// named it when they were read.
struct CredentialServer {
  // As written in the tool's file; none when the context names no server,
  // and its credentials then go to any request.
  std::optional<std::string> server;
  // None also when the server is no http(s) URL: then no request has it.
  std::optional<url::Origin> origin;

  static CredentialServer of(std::optional<std::string> server);
  // Whether a request of that origin may carry the credentials.
  bool admits(const std::optional<url::Origin>& request) const;
  friend bool operator==(const CredentialServer&, const CredentialServer&) = default;
};

// A complete Authorization value, the stated expiry of its token and the
// server it was read with; used while the current time is more than 30
// seconds before that expiry, and only for a request that server admits.
struct CachedHeader {
  std::string header;
  vedovoda::UtcInstant expires_at;
  CredentialServer server;
};

// The context's server, of another origin than the request's: its
// credentials are not sent, and nothing was read or refreshed for it.
struct WithheldCredentials {
  CredentialServer server;
};

// "Bearer {token}", or why the request goes without it.
using StoredAuthorization = std::variant<std::string, WithheldCredentials>;

// The Authorization value of one context of the command-line tool, from its
// stored credentials: used while fresh, refreshed through the context's
// OIDC block when expired, else a client-credentials grant when the block
// has a secret, else the expired token itself. New credentials are written
// back to the store.
//
// The tool may re-point the context to another server and log in there
// while a program runs: every read of the credentials reads the context's
// server and OIDC block with them, and the token goes only to a request of
// that server's origin (the cached one with the server it was read with).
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
                             http::ClientRef transport, UtcClock now = vedovoda::UtcInstant::now);

  // For a request of `request_origin` (none: its URL has none). Failures
  // are final texts: "vedovoda token acquisition failed: {}" with "Failed
  // to load orvikctl credentials: {}" (also when the context has left the
  // tool's file) or "No orvikctl credentials available for context '{}' and
  // no way to acquire them", and "Invalid orvikctl token value: failed to
  // parse header value" for a token that cannot be sent (never cached,
  // never saved when it came from a grant). A grant that `should_stop`
  // ended ends the call with interrupted_error(), trying no fallback.
  Expected<StoredAuthorization, Error> get_token(const std::optional<url::Origin>& request_origin,
                                                 const http::StopCheck& should_stop = {}) const;

  // Replaces the cache entry; the expiry is the record's `expiresAt`, or an
  // hour from now when it is absent or not RFC 3339.
  void cache_credentials(std::string header, const vedovoda::Credentials& credentials,
                         CredentialServer server) const;

  const std::string& context() const noexcept { return context_; }
  const std::filesystem::path& store_dir() const noexcept { return store_dir_; }

 private:
  std::optional<std::string> cached_header(const std::optional<url::Origin>& request_origin) const;
  Expected<StoredAuthorization, Error> acquire(PendingLog& log,
                                               const std::optional<url::Origin>& request_origin,
                                               const http::StopCheck& should_stop) const;
  Expected<StoredAuthorization, Error> use(const vedovoda::Credentials& record,
                                           const CredentialServer& server) const;

  std::string context_;
  std::filesystem::path store_dir_;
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
