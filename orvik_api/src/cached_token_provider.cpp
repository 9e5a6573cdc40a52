#include "orvik/api/cached_token_provider.hpp"

#include <utility>
#include <variant>

#include "orvik/api/header_value.hpp"
#include "orvik/oidc/token_grants.hpp"

namespace orvik::api {

std::chrono::seconds oauth_token_validity(std::optional<std::uint64_t> lifetime_seconds) noexcept {
  // Keeps the expiry instant far inside the clock's range.
  constexpr std::uint64_t ten_years = 10ULL * 366 * 24 * 3600;
  if (!lifetime_seconds) return std::chrono::seconds(270);
  std::uint64_t lifetime = *lifetime_seconds < ten_years ? *lifetime_seconds : ten_years;
  if (lifetime < 30) return std::chrono::seconds(0);
  return std::chrono::seconds(static_cast<std::int64_t>(lifetime - 30));
}

CachedTokenProvider::CachedTokenProvider(oidc::OAuthConfig config, http::ClientRef transport,
                                         MonotonicClock now)
    : config_(std::move(config)), transport_(std::move(transport)), now_(std::move(now)) {}

Expected<std::string, Error> CachedTokenProvider::get_token(
    const http::StopCheck& should_stop) const {
  Cache& cache = cache_.get();
  std::lock_guard lock(cache.mutex);
  if (cache.token && now_() < cache.token->expires_at) return cache.token->access_token;
  auto answer = oidc::client_credentials_token(config_, *transport_, should_stop);
  if (!answer && answer.error().interrupted()) return Unexpected(interrupted_error());
  if (!answer)
    return Unexpected(Error{"OAuth token acquisition failed: " + answer.error().display()});
  auto& token = answer.value();
  // A token that cannot be sent is never cached: it would fail every
  // request until it expired.
  if (!is_valid_header_value(token.access_token))
    return Unexpected(Error{"Invalid OAuth token value: " + std::string(kInvalidHeaderValue)});
  cache.token = CachedToken{token.access_token, now_() + oauth_token_validity(token.expires_in)};
  return std::move(token.access_token);
}

}  // namespace orvik::api
