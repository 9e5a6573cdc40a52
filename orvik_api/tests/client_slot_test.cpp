#include "orvik/api/client_slot.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_stand_in.hpp"
#include "log_capture.hpp"
#include "oauth_test_server.hpp"
#include "orvik/api/send_calculation.hpp"
#include "test_support.hpp"

namespace orvik::api {
namespace {

using oidc::testing::OAuthTestServer;
using testing::LogCapture;

class ClientSlotTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
};

TEST_F(ClientSlotTest, BuildsOnceAndKeepsTheFirstClient) {
  ClientSlot slot(testing::without_store());
  config::OrvikClientConfig config;
  config.url = "https://engine.example.test";
  auto first = slot.get_or_init(config);
  ASSERT_TRUE(first) << first.error().message;
  config.auth_token = "later";
  auto second = slot.get_or_init(config);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*second)->auth_label(), "none");
  EXPECT_EQ(LogCapture::instance().messages_starting("Orvik API client created").size(), 1u);
  EXPECT_TRUE(LogCapture::instance().messages_starting("TLS certificate").empty());
}

TEST_F(ClientSlotTest, SwitchedOffVerificationIsReportedOncePerClient) {
  ClientSlot slot(testing::without_store());
  config::OrvikClientConfig config;
  config.url = "https://user:hunter2@engine.example.test";
  config.tls_no_verify = true;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(slot.get_or_init(config));
  auto warnings = LogCapture::instance().messages_starting("TLS certificate verification");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("https://user:***@engine.example.test"), std::string::npos);
  EXPECT_EQ(LogCapture::instance().all_text().find("hunter2"), std::string::npos);
  for (const auto& record : LogCapture::instance().records()) {
    if (record.message.rfind("TLS", 0) == 0) {
      EXPECT_EQ(record.level, log::Level::Warn);
    }
  }
}

TEST_F(ClientSlotTest, ALogHandlerMayUseTheSlotWhileItsCreationIsLogged) {
  ClientSlot slot(testing::without_store());
  config::OrvikClientConfig config;
  const OrvikApiClient* from_handler = nullptr;
  LogCapture::instance().set_on_write([&](const testing::LogRecord& record) {
    if (record.message.rfind("Orvik API client created", 0) == 0)
      from_handler = slot.get_or_init(config).value().get();
  });
  auto client = slot.get_or_init(config);
  ASSERT_TRUE(client);
  EXPECT_EQ(from_handler, client->get());
}

TEST_F(ClientSlotTest, ABuildThatThrewPoisonsTheSlot) {
  ClientEnvironment environment;
  environment.store_dir = []() -> orvik::Expected<std::filesystem::path, vedovoda::ConfigError> {
    throw std::runtime_error("store lookup failed");
  };
  ClientSlot slot(environment);
  EXPECT_THROW((void)slot.get_or_init({}), std::runtime_error);
  auto again = slot.get_or_init({});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            "Client cache lock poisoned: poisoned lock: another task failed inside");
}

TEST_F(ClientSlotTest, SixteenFirstRequestsOnOneConfigurationBuildOneClientAndMakeOneGrant) {
  auto& server = OAuthTestServer::shared();
  testing::EngineStandIn engine([](const testing::ReceivedRequest&) {
    return testing::Reply{200, {{"Content-Type", "application/json"}}, R"({"result":1})", {}};
  });
  config::OrvikClientConfig config;
  config.url = engine.base_url();
  config.oauth_client_id = "confidential-app";
  config.oauth_client_secret = testing::kConfidentialSecret;
  config.oauth_issuer = server.base_url();
  // Copies of one configuration share one slot.
  auto slot = std::make_shared<ClientSlot>(testing::without_store());
  const std::size_t before = server.request_count();

  std::vector<const OrvikApiClient*> clients(16);
  std::vector<std::string> answers(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    threads.emplace_back([&, i, copy = slot] {
      auto client = copy->get_or_init(config);
      if (!client) return;
      clients[i] = client->get();
      CalculationRequest request;
      request.graph_nodes = NodesJson{"[]", 0};
      request.target_node_name = "t";
      auto outcome = execute(*client, std::move(request), {});
      if (outcome.index() == 0 && std::get<0>(outcome))
        answers[i] = std::get<JsonAnswer>(std::get<0>(outcome).value()).body;
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(std::set<const OrvikApiClient*>(clients.begin(), clients.end()).size(), 1u);
  EXPECT_NE(clients[0], nullptr);
  EXPECT_EQ(LogCapture::instance().messages_starting("Orvik API client created").size(), 1u);
  EXPECT_EQ(answers, std::vector<std::string>(16, R"({"result":1})"));

  std::size_t grants = 0;
  for (const auto& request : server.requests_since(before)) grants += request["path"] == "/token";
  EXPECT_EQ(grants, 1u);
  std::set<std::string> authorizations;
  for (const auto& request : engine.requests())
    authorizations.insert(request.header("authorization").value_or(""));
  ASSERT_EQ(authorizations.size(), 1u);
  EXPECT_EQ(authorizations.begin()->rfind("Bearer at-", 0), 0u);
  EXPECT_EQ(LogCapture::instance().all_text().find("at-"), std::string::npos);
}

}  // namespace
}  // namespace orvik::api
