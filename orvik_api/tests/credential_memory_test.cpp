#include "credential_memory.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvik::api {
namespace {

CredentialsDigest digest_number(int i) {
  return digest_of(vedovoda::Credentials{"token-" + std::to_string(i), "rt", std::nullopt});
}

// A process may see many logins: every binding stays, in little memory.
TEST(CredentialMemory, KeepsEveryBindingInAFewBytesEach) {
  const CredentialServer a = CredentialServer::of("https://a.example"),
                         b = CredentialServer::of("https://b.example"),
                         elsewhere = CredentialServer::of("https://c.example");
  constexpr int kLogins = 20000;
  CredentialMemory memory;
  for (int i = 0; i < kLogins; ++i)
    EXPECT_EQ(memory.owner(digest_number(i), i % 2 ? a : b), i % 2 ? a : b);
  for (int i = 0; i < kLogins; ++i)
    ASSERT_EQ(memory.owner(digest_number(i), elsewhere), i % 2 ? a : b) << i;
  EXPECT_LT(memory.binding_bytes(), std::size_t{2} << 20);
  // A server with no origin binds nothing.
  EXPECT_EQ(memory.owner(digest_number(-1), CredentialServer::of("u:pw@a")),
            CredentialServer::of("u:pw@a"));
  EXPECT_EQ(memory.owner(digest_number(-1), a), a);
}

}  // namespace
}  // namespace orvik::api
