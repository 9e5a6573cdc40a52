#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvik/expected.hpp"

namespace orvik::oidc {

// The members of a successful token answer that the grants use.
struct TokenAnswer {
  std::string access_token;
  std::string token_type;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;  // whole seconds
};

// Why a token request gave no token. The description is what follows
// "Failed fetching token: "; none of them quotes the answer body, which may
// hold a token.
struct TokenRequestFailure {
  // The server's OAuth 2.0 error answer.
  struct ErrorAnswer {
    std::string error;
    std::optional<std::string> error_description;
    std::optional<std::string> error_uri;
  };
  // No answer arrived, or its body did not (connection, TLS, time limit).
  struct NoAnswer {};
  // A body that is neither a token answer nor an error answer.
  struct Unreadable {};
  struct Other {
    std::string message;
  };
  using Kind = std::variant<ErrorAnswer, NoAnswer, Unreadable, Other>;

  Kind kind;

  std::string description() const;
};

// Reads the answer of a token endpoint: a token only from status 200, any
// other status as an error answer. `content_type` is the answer's
// Content-Type header, absent when it has none.
Expected<TokenAnswer, TokenRequestFailure> read_token_answer(
    int status, std::optional<std::string_view> content_type, std::string_view body);

}  // namespace orvik::oidc
