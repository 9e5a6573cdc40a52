#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace orvik::url {

// An ASCII domain after international-name processing, lower-cased.
struct DomainHost {
  std::string name;
  friend bool operator==(const DomainHost&, const DomainHost&) = default;
};

// The host of a URL whose scheme is not special, kept percent-encoded.
struct OpaqueHost {
  std::string text;
  friend bool operator==(const OpaqueHost&, const OpaqueHost&) = default;
};

struct Ipv4Host {
  std::uint32_t address = 0;
  friend bool operator==(const Ipv4Host&, const Ipv4Host&) = default;
};

struct Ipv6Host {
  std::array<std::uint16_t, 8> pieces{};
  friend bool operator==(const Ipv6Host&, const Ipv6Host&) = default;
};

// "file:///x" and "foo://" have a host, and it is empty.
struct EmptyHost {
  friend bool operator==(const EmptyHost&, const EmptyHost&) = default;
};

using Host = std::variant<DomainHost, OpaqueHost, Ipv4Host, Ipv6Host, EmptyHost>;

// The host as it appears in a URL: IPv6 addresses in brackets, compressed.
std::string serialize_host(const Host& host);

}  // namespace orvik::url
