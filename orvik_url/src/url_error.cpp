#include "orvik/url/url_error.hpp"

namespace orvik::url {

std::string_view UrlError::description() const noexcept {
  switch (kind) {
    case UrlErrorKind::RelativeUrlWithoutBase:
      return "relative URL without a base";
    case UrlErrorKind::EmptyHost:
      return "empty host";
    case UrlErrorKind::InvalidPort:
      return "invalid port number";
    case UrlErrorKind::InvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlErrorKind::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlErrorKind::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlErrorKind::InvalidInternationalDomainName:
      return "invalid international domain name";
    case UrlErrorKind::TooLong:
      return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

}  // namespace orvik::url
