#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "oauth_test_server.hpp"
#include "orvik/http/client.hpp"

namespace orvik::oidc::testing {

// A suite of tests against the shared authorization server: one HTTP client
// for the suite, and the requests the server received during each test.
class OAuthServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto created = http::Client::create(http::ClientSettings{.timeout_seconds = 30});
    ASSERT_TRUE(created.has_value());
    client_ = std::move(created).value();
  }
  static void TearDownTestSuite() { client_.reset(); }

  void SetUp() override { mark_ = server().request_count(); }

  static OAuthTestServer& server() { return OAuthTestServer::shared(); }
  std::string base() const { return server().base_url(); }
  // The requests the server received since the test began.
  std::vector<nlohmann::json> sent() const { return server().requests_since(mark_); }

  static inline http::ClientRef client_;

 private:
  std::size_t mark_ = 0;
};

}  // namespace orvik::oidc::testing
