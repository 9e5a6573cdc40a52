#include <gtest/gtest.h>

#include <string>

#include "orvik/url/url.hpp"

namespace {

using orvik::url::parse;

struct ErrorCase {
  std::string input;
  std::string description;
};

class UrlErrorText : public testing::TestWithParam<ErrorCase> {};

TEST_P(UrlErrorText, NamesTheFault) {
  const auto result = parse(GetParam().input);
  ASSERT_FALSE(result.has_value()) << result->href();
  EXPECT_EQ(result.error().description(), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, UrlErrorText,
    testing::Values(ErrorCase{"", "relative URL without a base"},
                    ErrorCase{"example.com/api", "relative URL without a base"},
                    ErrorCase{"/api/v1", "relative URL without a base"},
                    ErrorCase{"//example.com", "relative URL without a base"},
                    ErrorCase{"127.0.0.1:8080", "relative URL without a base"},
                    ErrorCase{"1http://example.com", "relative URL without a base"},
                    ErrorCase{"https://", "empty host"}, ErrorCase{"https:", "empty host"},
                    ErrorCase{"https://:443", "empty host"},
                    ErrorCase{"http://user@/", "empty host"}, ErrorCase{"foo://:1/", "empty host"},
                    ErrorCase{"http://\xC2\xAD/", "empty host"},
                    ErrorCase{"http://example.com:65536", "invalid port number"},
                    ErrorCase{"http://example.com:99999999999999999999", "invalid port number"},
                    ErrorCase{"http://example.com:80a", "invalid port number"},
                    ErrorCase{"http://example.com:-1", "invalid port number"},
                    ErrorCase{"foo://example.com:x/", "invalid port number"},
                    ErrorCase{"http://1.2.3.256", "invalid IPv4 address"},
                    ErrorCase{"http://1.2.3.4.5", "invalid IPv4 address"},
                    ErrorCase{"http://4294967296", "invalid IPv4 address"},
                    ErrorCase{"http://1.2.3.09", "invalid IPv4 address"},
                    ErrorCase{"http://foo.1", "invalid IPv4 address"},
                    ErrorCase{"http://[::1", "invalid IPv6 address"},
                    ErrorCase{"http://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
                    ErrorCase{"http://[::1.2.3.256]", "invalid IPv6 address"},
                    ErrorCase{"http://[::01.2.3.4]", "invalid IPv6 address"},
                    ErrorCase{"http://[1:::2]", "invalid IPv6 address"},
                    ErrorCase{"http://[]", "invalid IPv6 address"},
                    ErrorCase{"http://exa mple.com", "invalid domain character"},
                    ErrorCase{"http://a<b", "invalid domain character"},
                    ErrorCase{"http://a%25b", "invalid domain character"},
                    ErrorCase{"http://a%00b", "invalid domain character"},
                    ErrorCase{"http://a%2Fb", "invalid domain character"},
                    ErrorCase{"foo://a b/", "invalid domain character"},
                    ErrorCase{"http://\xEF\xBC\x85.example", "invalid domain character"},
                    ErrorCase{"http://%ff.example", "invalid international domain name"},
                    ErrorCase{"http://a\xE2\x80\x8C"
                              "b.example",
                              "invalid international domain name"},
                    ErrorCase{"http://xn--a.example", "invalid international domain name"}));

TEST(UrlErrorText, EveryKindHasItsOwnText) {
  using orvik::url::UrlError;
  using orvik::url::UrlErrorKind;
  EXPECT_EQ(UrlError{UrlErrorKind::TooLong}.description(), "URLs more than 4 GB are not supported");
  EXPECT_EQ(UrlError{UrlErrorKind::InvalidInternationalDomainName}.description(),
            "invalid international domain name");
}

}  // namespace
