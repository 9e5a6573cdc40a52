#include "domain_to_ascii.hpp"

#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "ascii.hpp"
#include "orvik/url/utf8.hpp"

namespace orvik::url::detail {
namespace {

constexpr UrlError kIdnaError{UrlErrorKind::InvalidInternationalDomainName};

bool is_ascii(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_ace_prefix(std::string_view label) noexcept {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// UTS #46 maps these three full stops to "." before splitting into labels.
std::vector<std::string_view> split_labels(std::string_view domain) {
  static constexpr std::string_view kWideStops[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (std::size_t i = 0; i < domain.size();) {
    std::size_t stop_length = 0;
    if (domain[i] == '.') {
      stop_length = 1;
    } else {
      for (const auto stop : kWideStops) {
        if (domain.substr(i, stop.size()) == stop) stop_length = stop.size();
      }
    }
    if (stop_length == 0) {
      ++i;
      continue;
    }
    labels.push_back(domain.substr(start, i - start));
    i += stop_length;
    start = i;
  }
  labels.push_back(domain.substr(start));
  return labels;
}

Expected<std::string, UrlError> label_to_ascii(std::string_view label) {
  // For an ASCII label without the "xn--" prefix, UTS #46 with the URL
  // settings only lower-cases: the common case never reaches libidn2.
  if (is_ascii(label) && !starts_with_ace_prefix(label)) return ascii_lowercase(label);
  const std::string terminated(label);
  char* output = nullptr;
  const int rc = idn2_to_ascii_8z(terminated.c_str(), &output, IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, decltype(&std::free)> owned(output, &std::free);
  if (rc != IDN2_OK || output == nullptr) return Unexpected(kIdnaError);
  return std::string(output);
}

}  // namespace

Expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  if (!orvik::url::is_valid_utf8(domain)) return Unexpected(kIdnaError);
  std::string result;
  result.reserve(domain.size());
  bool first = true;
  // libidn2 is given one label at a time: it checks hyphen placement and
  // label lengths on whole domains, which URLs allow.
  for (const std::string_view label : split_labels(domain)) {
    if (!first) result += '.';
    first = false;
    if (label.empty()) continue;
    auto ascii = label_to_ascii(label);
    if (!ascii) return Unexpected(ascii.error());
    result += ascii.value();
  }
  return result;
}

}  // namespace orvik::url::detail
