/*
 * Builds clients and unwraps results for tests. `make_client` saves the proxy variables and
 * REQUEST_METHOD, clears them, applies the test's own values, creates the client, then restores
 * every saved value. The expect helpers record a non-fatal gtest failure and return a
 * default-built value when a result is not what the test wanted.
 */
#include "test_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace orvik::http::testing {

ClientRef make_client(ClientSettings settings, const std::map<std::string, std::string>& env) {
  static const char* const kControlled[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                            "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                            "no_proxy",    "NO_PROXY",   "REQUEST_METHOD"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : kControlled) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
  // These may set a variable the loop above cleared; it is restored from `saved` like the others.
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  auto created = Client::create(std::move(settings));
  // Restoration runs before `created` is checked, so a failed create still leaves the environment
  // as it was.
  for (const auto& [name, value] : saved) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  if (!created) {
    ADD_FAILURE() << created.error().display_with_source();
    // ADD_FAILURE does not stop the test, so callers get nullptr and must not use it.
    return nullptr;
  }
  return std::move(created).value();
}

Response expect_response(Expected<Response, HttpError> result) {
  if (!result) {
    ADD_FAILURE() << "unexpected failure: " << result.error().display_with_source();
    return {};
  }
  return std::move(result).value();
}

HttpError expect_error(Expected<Response, HttpError> result) {
  if (result) {
    ADD_FAILURE() << "unexpected answer " << result->status << ": " << result->body;
    return {};
  }
  return std::move(result).error();
}

}  // namespace orvik::http::testing
