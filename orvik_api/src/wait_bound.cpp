#include "orvik/api/wait_bound.hpp"

#include <algorithm>

namespace orvik::api {

WaitBound WaitBound::of(std::optional<std::uint64_t> call_limit_seconds,
                        std::chrono::milliseconds renewal) {
  const auto now = std::chrono::steady_clock::now();
  // Compared within the clock's range: a limit past this is no limit.
  constexpr std::uint64_t kLongest = 100ULL * 365 * 24 * 3600;
  if (call_limit_seconds &&
      std::chrono::seconds(std::min(*call_limit_seconds, kLongest)) <= renewal)
    return {now + std::chrono::seconds(*call_limit_seconds), *call_limit_seconds, true};
  return {
      now + renewal,
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(renewal).count()),
      false};
}

std::string WaitBound::ended() const {
  if (call_limit) return " when this call's time limit of " + std::to_string(seconds) + " s passed";
  return " for the whole " + std::to_string(seconds) + " s this request may wait";
}

}  // namespace orvik::api
