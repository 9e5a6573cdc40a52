#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvik/expected.hpp"
#include "orvik/url/host.hpp"
#include "orvik/url/url_error.hpp"

namespace orvik::url {

// Whether `scheme` (as the parser leaves it, lower case) is one a request
// can go by: http or https.
inline bool is_http_scheme(std::string_view scheme) noexcept {
  return scheme == "http" || scheme == "https";
}

// The URL Standard's tuple origin: scheme, host and port, the port absent
// where it is the scheme's default (the parser keeps no default port), so
// two origins are the same exactly when they compare equal.
struct Origin {
  std::string scheme;
  Host host;
  std::optional<std::uint16_t> port;

  // "https://example.com", ":port" added when there is one.
  std::string serialize() const;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// An absolute URL as the WHATWG URL Standard's basic parser leaves it: every
// component normalised and percent-encoded, so `href()` is the canonical
// text. Immutable once parsed.
class Url {
 public:
  const std::string& scheme() const noexcept { return scheme_; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const noexcept;
  const std::string& username() const noexcept { return username_; }
  const std::string& password() const noexcept { return password_; }
  const std::optional<Host>& host() const noexcept { return host_; }
  // The serialised host, or "" when the URL has none.
  std::string hostname() const;
  // An explicit port; a scheme's default port is never kept.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  // The explicit port, else the scheme's default port if it has one.
  std::optional<std::uint16_t> port_or_default() const noexcept;
  // "foo:bar" has an opaque path ("bar"); others have a list of segments.
  bool has_opaque_path() const noexcept { return std::holds_alternative<std::string>(path_); }
  std::string pathname() const;
  // Without the leading "?" / "#"; absent differs from empty.
  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }

  // The origin of an http, https, ws, wss or ftp URL; none for every other
  // URL, whose origin is opaque and the same as no other.
  std::optional<Origin> origin() const;

  const std::string& href() const noexcept { return href_; }
  // `href()` with the password of the user info replaced by "***", for
  // messages and logs.
  std::string display_masked() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  Url() = default;

  std::string serialize(bool mask_password) const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::variant<std::vector<std::string>, std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// Parses `input` as an absolute URL (there is never a base URL). Input that
// is not valid UTF-8 is read with U+FFFD in place of each invalid sequence.
Expected<Url, UrlError> parse(std::string_view input);

// The URL of `path` (which starts with "/") below the configured `base`: the
// parser's reading of `base`, its canonical text (blanks and control
// characters around it, tabs and newlines in it gone, as the URL Standard
// strips them), its path without trailing "/" characters followed by
// `path`, then the base's query as it was ("/b?x=1" gives "/b/api?x=1":
// gateways take keys there); a fragment is never sent, and is dropped. A
// base the parser refuses comes back as it is, for the request to name its
// fault: with a path after it, some would read as another URL ("http://"
// and "/api" as the host "api").
std::string append_path(std::string_view base, std::string_view path);
// The same below a base already read.
std::string append_path(const Url& base, std::string_view path);

}  // namespace orvik::url
