#pragma once

#include <string_view>

namespace orvik::url {

// Why a text is no absolute URL. Each kind has one fixed description that
// callers show to users after their own prefix.
enum class UrlErrorKind {
  RelativeUrlWithoutBase,
  EmptyHost,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  InvalidInternationalDomainName,
  TooLong,
};

struct UrlError {
  UrlErrorKind kind;

  std::string_view description() const noexcept;
  friend bool operator==(const UrlError&, const UrlError&) = default;
};

}  // namespace orvik::url
