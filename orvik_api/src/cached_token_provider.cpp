#include "orvik/api/cached_token_provider.hpp"

#include <mutex>
#include <utility>
#include <variant>

#include "orvik/api/header_value.hpp"
#include "orvik/api/wait_bound.hpp"
#include "orvik/oidc/token_grants.hpp"
#include "refresh_turn.hpp"

namespace orvik::api {

struct CachedTokenProvider::Cache {
  // The token only, never held across a grant.
  std::mutex mutex;
  std::optional<CachedToken> token;
  // Held across the grant.
  RefreshTurn turn;

  std::optional<std::string> fresh(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex);
    if (token && now < token->expires_at) return token->access_token;
    return std::nullopt;
  }
};

std::chrono::seconds oauth_token_validity(std::optional<std::uint64_t> lifetime_seconds) noexcept {
  // Keeps the expiry instant far inside the clock's range.
  constexpr std::uint64_t ten_years = 10ULL * 366 * 24 * 3600;
  if (!lifetime_seconds) return std::chrono::seconds(270);
  std::uint64_t lifetime = *lifetime_seconds < ten_years ? *lifetime_seconds : ten_years;
  if (lifetime < 30) return std::chrono::seconds(0);
  return std::chrono::seconds(static_cast<std::int64_t>(lifetime - 30));
}

CachedTokenProvider::CachedTokenProvider(oidc::OAuthConfig config, http::ClientRef transport,
                                         MonotonicClock now, std::chrono::milliseconds grant_wait)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      now_(std::move(now)),
      grant_wait_(grant_wait) {}

CachedTokenProvider::~CachedTokenProvider() = default;

Expected<std::string, Error> CachedTokenProvider::get_token(
    const http::StopCheck& should_stop, std::optional<std::uint64_t> time_limit) const {
  if (auto token = cache_.get().fresh(now_())) return std::move(*token);
  const WaitBound bound = WaitBound::of(time_limit, grant_wait_);
  for (;;) {
    Cache& cache = cache_.get();
    const RefreshTurn::Outcome turn = cache.turn.take(should_stop, bound.deadline);
    switch (turn) {
      case RefreshTurn::Outcome::Taken:
      case RefreshTurn::Outcome::HeldByThisThread:
        break;
      case RefreshTurn::Outcome::Stopped:
        return Unexpected(interrupted_error());
      case RefreshTurn::Outcome::TimedOut:
        return Unexpected(Error{
            "OAuth token acquisition failed: another call of this process was requesting a "
            "token" +
            bound.ended()});
    }
    const RefreshTurn::Held held(turn == RefreshTurn::Outcome::Taken ? &cache.turn : nullptr);
    // The stop check's question forked while this waited (a signal
    // handler), and this is the child: the cache it waited on is its
    // parent's, which its later calls never read. It starts over with its
    // own.
    if (&cache_.get() != &cache) continue;
    // Whoever had the turn before may have just cached a token. A request
    // asked by the holder's own stop check makes a grant of its own.
    if (turn == RefreshTurn::Outcome::Taken) {
      if (auto token = cache.fresh(now_())) return std::move(*token);
    }
    auto answer = oidc::client_credentials_token(config_, *transport_, should_stop);
    if (!answer && answer.error().interrupted()) return Unexpected(interrupted_error());
    if (!answer)
      return Unexpected(Error{"OAuth token acquisition failed: " + answer.error().display()});
    auto& token = answer.value();
    // A token that cannot be sent is never cached: it would fail every
    // request until it expired.
    if (!is_valid_header_value(token.access_token))
      return Unexpected(Error{"Invalid OAuth token value: " + std::string(kInvalidHeaderValue)});
    {
      std::lock_guard lock(cache.mutex);
      cache.token =
          CachedToken{token.access_token, now_() + oauth_token_validity(token.expires_in)};
    }
    return std::move(token.access_token);
  }
}

}  // namespace orvik::api
