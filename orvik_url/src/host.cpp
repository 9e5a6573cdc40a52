/*
 * Writes a Host variant as URL text: std::visit sends each alternative to `HostSerializer`. Domain
 * and opaque hosts are stored ready to show and come back unchanged, and an empty host gives "".
 * IPv4 becomes dotted decimal, and IPv6 becomes lower-case hex in brackets.
 */
#include "orvik/url/host.hpp"

#include <cstdio>
#include <optional>

namespace orvik::url {
namespace {

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// The first longest run of two or more zero pieces is written as "::".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  std::optional<std::size_t> compress;
  // Starting at 1 means a lone zero is never compressed, and the strict `>` keeps the first of
  // equal runs. For {1,0,0,2,0,0,0,3}, compress is 4 and the output is "[1:0:0:2::3]".
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && pieces[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && pieces[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // At index 0 no earlier piece wrote its ':', so both colons are added here; all zeros gives
      // "[::]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    char hex[8];
    // "%x" gives lower case with no leading zeros; at most four digits fit the buffer.
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(pieces[i]));
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

struct HostSerializer {
  std::string operator()(const DomainHost& host) const { return host.name; }
  std::string operator()(const OpaqueHost& host) const { return host.text; }
  std::string operator()(const Ipv4Host& host) const { return serialize_ipv4(host.address); }
  std::string operator()(const Ipv6Host& host) const { return serialize_ipv6(host.pieces); }
  std::string operator()(const EmptyHost&) const { return {}; }
};

}  // namespace

std::string serialize_host(const Host& host) {
  return std::visit(HostSerializer{}, host);
}

}  // namespace orvik::url
