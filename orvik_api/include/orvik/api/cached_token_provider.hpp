#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "orvik/http/client.hpp"
#include "orvik/http/process_local.hpp"
#include "orvik/oidc/oauth_config.hpp"
#include "orvik/support/error.hpp"

namespace orvik::api {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// An access token and the instant, 30 seconds before its stated expiry,
// from which it is no longer handed out.
struct CachedToken {
  std::string access_token;
  std::chrono::steady_clock::time_point expires_at;
};

// How long a token of the given lifetime is reused: 30 seconds less than the
// lifetime, nothing for lifetimes below 30 seconds, 270 seconds when the
// answer gives none. Lifetimes beyond ten years count as ten years.
std::chrono::seconds oauth_token_validity(std::optional<std::uint64_t> lifetime_seconds) noexcept;

// Tokens of the OAuth 2.0 client-credentials grant, one grant per token
// lifetime. One request of the process at a time makes the grant (its
// turn): requests that arrive together wait for one grant and then share
// its token. A waiting request asks its call's stop check as it waits, and
// gives up at its bound (`grant_wait`: as long as the grant may
// legitimately take) or at its call's own time limit, whichever comes
// first (`WaitBound`). The grant's stop check may run code (a signal
// handler) that asks for a token again on the thread that has the turn,
// whose wait would never end: that request makes its own grant. The turn
// and the token belong to the process: the child of a fork makes its own
// grant, as a thread of the parent's, which the child does not have, may
// have had the turn as the process forked. A wait that the fork crossed
// (its stop check's question forked) goes on in the child with the
// child's own turn, and the grant it makes serves the child's next calls.
class CachedTokenProvider {
 public:
  // `grant_wait`: how long a request waits for another's grant, counted
  // from its own start; when it passes, the request fails.
  CachedTokenProvider(oidc::OAuthConfig config, http::ClientRef transport,
                      MonotonicClock now = std::chrono::steady_clock::now,
                      std::chrono::milliseconds grant_wait = std::chrono::seconds(240));
  ~CachedTokenProvider();

  // The bare access token. Failures are the final texts
  // "OAuth token acquisition failed: {}" (the cache unchanged) and
  // "Invalid OAuth token value: failed to parse header value" (a token that
  // cannot be sent; it is not cached), "OAuth token acquisition failed:
  // another call of this process was requesting a token" with how the wait
  // for it ended (`WaitBound::ended`; `time_limit`: the call's, in whole
  // seconds), and interrupted_error() when `should_stop` ended the grant or
  // the wait. Writes no log record.
  Expected<std::string, Error> get_token(const http::StopCheck& should_stop = {},
                                         std::optional<std::uint64_t> time_limit = {}) const;

  const oidc::OAuthConfig& oauth_config() const noexcept { return config_; }

 private:
  oidc::OAuthConfig config_;
  http::ClientRef transport_;
  MonotonicClock now_;
  std::chrono::milliseconds grant_wait_;
  struct Cache;
  mutable http::ProcessLocal<Cache> cache_;
};

}  // namespace orvik::api
