#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvik::api {

// Settings of one calculation; an absent field leaves the client's setting
// in force.
struct RequestOverrides {
  // Base URL used instead of the configured one.
  std::optional<std::string> url;
  // Sent verbatim as the Authorization value; no other source is consulted.
  std::optional<std::string> api_token;
  // Whole seconds; replaces the client's time limit for the calculation
  // request only (token and discovery requests keep the client's).
  std::optional<std::uint64_t> timeout_seconds;
};

}  // namespace orvik::api
