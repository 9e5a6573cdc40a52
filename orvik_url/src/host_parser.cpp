/*
 * Reads the host part of a URL. Bracketed text goes to `parse_ipv6`. For an opaque host,
 * `parse_opaque_host` refuses forbidden characters and percent-encodes the rest. Any other host is
 * percent-decoded, checked, mapped to ASCII by `domain_to_ascii` and checked again. If its last
 * label reads as a number, the whole name must then parse as IPv4; otherwise it becomes a
 * DomainHost.
 */
#include "host_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ascii.hpp"
#include "domain_to_ascii.hpp"
#include "percent_encoding.hpp"

namespace orvik::url::detail {
namespace {

constexpr UrlError kIpv4Error{UrlErrorKind::InvalidIpv4Address};
constexpr UrlError kIpv6Error{UrlErrorKind::InvalidIpv6Address};
constexpr UrlError kDomainCharacterError{UrlErrorKind::InvalidDomainCharacter};

bool is_forbidden_host_code_point(char c) noexcept {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  // A domain refuses, beyond the host set, every C0 control, '%' and DEL.
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

bool contains_forbidden_domain_code_point(std::string_view text) noexcept {
  for (const char c : text) {
    if (is_forbidden_domain_code_point(c)) return true;
  }
  return false;
}

// Returns -1 for a character that is no digit or is not below `radix`: '9' in radix 8 gives -1,
// and 'f' in radix 16 gives 15.
int digit_value(char c, int radix) noexcept {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < radix ? value : -1;
}

// Empty parts are kept and there is always at least one, so back() is safe: "1..2." gives
// {"1","","2",""}, and "" gives {""}.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Any value of 2^32 or more is refused wherever it stands, so larger
// numbers saturate there instead of overflowing.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// A "0x" or "0X" prefix selects hex, and a leading 0 with more after it selects octal: "010" is 8
// and "0x1F" is 31. "0x" alone is 0. Clamping at each step keeps value * 16 + 15 far below 2^64.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    const int digit = digit_value(c, radix);
    if (digit < 0) return std::nullopt;
    value = value * radix + digit;
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored: "example.1." ends in "1". A lone "" is no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  // Any form parse_ipv4_number accepts counts, so "example.0x" ends in a number; parse_ipv4 then
  // refuses "example", and the host fails.
  return parse_ipv4_number(last).has_value();
}

Expected<Host, UrlError> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Unexpected(kIpv4Error);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return Unexpected(kIpv4Error);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Unexpected(kIpv4Error);
  }
  // The last number fills every byte that is left: one part allows below 2^32, four parts below
  // 2^8. "192.168.1" gives 0xC0A80001.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Unexpected(kIpv4Error);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return Ipv4Host{static_cast<std::uint32_t>(address)};
}

Expected<Host, UrlError> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  // Returns -1 past the end, so each lookahead below stays in bounds.
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };

  // A leading "::" counts one zero piece and sets compress to 1; "::" alone ends with all eight
  // pieces zero.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return Unexpected(kIpv6Error);
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return Unexpected(kIpv6Error);
    // A ':' here follows one already taken after a piece, so it makes "::". compress marks the
    // index where the pieces written after it begin.
    if (at(pointer) == ':') {
      if (compress) return Unexpected(kIpv6Error);
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // A fifth hex digit stops this loop and is then refused below as neither ':', '.' nor the end.
    while (length < 4 && at(pointer) != -1 &&
           digit_value(static_cast<char>(at(pointer)), 16) >= 0) {
      value = value * 16 + digit_value(static_cast<char>(at(pointer)), 16);
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return Unexpected(kIpv6Error);
      pointer -= length;
      if (piece_index > 6) return Unexpected(kIpv6Error);
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return Unexpected(kIpv6Error);
          }
        }
        if (!is_ascii_digit(at(pointer))) return Unexpected(kIpv6Error);
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return Unexpected(kIpv6Error);
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return Unexpected(kIpv6Error);
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return Unexpected(kIpv6Error);
      break;
    }
    // A ':' must be followed by more text, so "1:" is refused.
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return Unexpected(kIpv6Error);
    } else if (at(pointer) != -1) {
      return Unexpected(kIpv6Error);
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // The pieces written after compress are swapped to the end, last first. "1::2" has pieces
  // {1,0,2} and compress 2, and ends as {1,0,0,0,0,0,0,2}.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return Unexpected(kIpv6Error);
  }
  return Ipv6Host{address};
}

Expected<Host, UrlError> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_code_point(c)) return Unexpected(kDomainCharacterError);
  }
  std::string text;
  append_encoded(text, input, EncodeSet::C0Control);
  if (text.empty()) return EmptyHost{};
  return OpaqueHost{std::move(text)};
}

}  // namespace

Expected<Host, UrlError> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone or a missing "]" is refused, and "[]" fails in parse_ipv6 with fewer than eight
    // pieces.
    if (input.size() < 2 || input.back() != ']') return Unexpected(kIpv6Error);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) return parse_opaque_host(input);
  // Decoding comes first, so "%2F" becomes '/' and is refused as a forbidden character.
  const std::string domain = percent_decode(input);
  // ASCII code points pass the international-name mapping unchanged, so a
  // forbidden one is certain to remain: naming it is the clearer message.
  if (contains_forbidden_domain_code_point(domain)) return Unexpected(kDomainCharacterError);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return Unexpected(ascii.error());
  std::string& name = ascii.value();
  if (name.empty()) return Unexpected(UrlError{UrlErrorKind::EmptyHost});
  // Checked again because non-ASCII labels are replaced by libidn2's output.
  if (contains_forbidden_domain_code_point(name)) return Unexpected(kDomainCharacterError);
  if (ends_in_a_number(name)) return parse_ipv4(name);
  return DomainHost{std::move(name)};
}

}  // namespace orvik::url::detail
