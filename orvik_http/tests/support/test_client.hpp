#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "orvik/expected.hpp"
#include "orvik/http/client.hpp"

namespace orvik::http::testing {

// A client made in a controlled environment: every proxy variable and
// REQUEST_METHOD cleared, then `env` applied; the process environment is
// restored afterwards. The client keeps what it read.
ClientRef make_client(ClientSettings settings = {},
                      const std::map<std::string, std::string>& env = {});

// The Response of a result, failing the test with the error's text if there
// is none; the error of a result, failing the test if there is none.
Response expect_response(Expected<Response, HttpError> result);
HttpError expect_error(Expected<Response, HttpError> result);

// A GET of `url` with no headers, body or time limit of its own.
inline Request get(std::string url) {
  return Request{"GET", std::move(url), {}, {}, std::nullopt};
}

}  // namespace orvik::http::testing
