#include <cstdint>
#include <limits>
#include <string>

#include "ascii.hpp"
#include "host_parser.hpp"
#include "orvik/url/url.hpp"
#include "orvik/url/utf8.hpp"
#include "parser_input.hpp"
#include "percent_encoding.hpp"
#include "scheme.hpp"

namespace orvik::url {
namespace {

using detail::ascii_lower;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

constexpr int kEof = -1;
constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) noexcept {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) noexcept {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return is_windows_drive_letter(s) && s[1] == ':';
}

std::string preprocess(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  detail::for_each_kept_byte(input, [&](std::size_t i) { out += input[i]; });
  return replace_invalid_utf8(out);
}

}  // namespace

// The URL Standard's basic URL parser, without a base URL and without a
// state override: the only use here is checking and normalising absolute
// URLs. Works on UTF-8 bytes; every delimiter is ASCII, so stepping by byte
// reaches the same states as stepping by code point.
class UrlParser {
 public:
  explicit UrlParser(std::string input) : input_(std::move(input)) {}

  Expected<Url, UrlError> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  bool special() const noexcept { return detail::is_special_scheme(url_.scheme_); }
  bool remaining_starts_with(char c) const noexcept {
    const std::size_t next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() && input_[next] == c;
  }
  std::vector<std::string>& segments() { return std::get<std::vector<std::string>>(url_.path_); }
  std::string& opaque_path() { return std::get<std::string>(url_.path_); }
  void shorten_path();
  // Parses the buffer as the URL's host; false after storing the failure.
  bool take_host();

  std::string input_;
  std::ptrdiff_t pointer_ = 0;
  Url url_;
  std::string buffer_;
  std::optional<UrlError> error_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

void UrlParser::shorten_path() {
  auto& path = segments();
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) path.pop_back();
}

bool UrlParser::take_host() {
  auto host = detail::parse_host(buffer_, !special());
  if (!host) {
    error_ = host.error();
    return false;
  }
  url_.host_ = std::move(host.value());
  buffer_.clear();
  return true;
}

Expected<Url, UrlError> UrlParser::run() {
  if (input_.size() > kMaxLength) return Unexpected(UrlError{UrlErrorKind::TooLong});
  const auto size = static_cast<std::ptrdiff_t>(input_.size());
  State state = State::SchemeStart;
  for (;;) {
    const int c = pointer_ < size ? static_cast<unsigned char>(input_[pointer_]) : kEof;
    const bool ends_authority =
        c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer_;
        }
        break;

      case State::Scheme:
        if (detail::is_scheme_code_point(c)) {
          buffer_ += ascii_lower(c);
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state = State::File;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.path_ = std::string();
            state = State::OpaquePath;
          }
        } else {
          buffer_.clear();
          state = State::NoScheme;
          pointer_ = -1;
        }
        break;

      case State::NoScheme:
        return Unexpected(UrlError{UrlErrorKind::RelativeUrlWithoutBase});

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (const char byte : buffer_) {
            if (byte == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            detail::append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                                   static_cast<unsigned char>(byte), EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (ends_authority) {
          if (at_sign_seen_ && buffer_.empty())
            return Unexpected(UrlError{UrlErrorKind::EmptyHost});
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::Host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return Unexpected(UrlError{UrlErrorKind::EmptyHost});
          if (!take_host()) return Unexpected(*error_);
          state = State::Port;
        } else if (ends_authority) {
          --pointer_;
          if (special() && buffer_.empty()) return Unexpected(UrlError{UrlErrorKind::EmptyHost});
          if (!take_host()) return Unexpected(*error_);
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (ends_authority) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (const char digit : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 65535) return Unexpected(UrlError{UrlErrorKind::InvalidPort});
            }
            if (port == detail::default_port(url_.scheme_)) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state = State::PathStart;
          --pointer_;
        } else {
          return Unexpected(UrlError{UrlErrorKind::InvalidPort});
        }
        break;

      case State::File:
        url_.scheme_ = "file";
        url_.host_ = EmptyHost{};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --pointer_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --pointer_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x": the drive letter stays in the buffer and becomes
            // the first path segment.
            state = State::Path;
          } else if (buffer_.empty()) {
            url_.host_ = EmptyHost{};
            state = State::PathStart;
          } else {
            if (!take_host()) return Unexpected(*error_);
            if (const auto* domain = std::get_if<DomainHost>(&*url_.host_);
                domain && domain->name == "localhost") {
              url_.host_ = EmptyHost{};
            }
            state = State::PathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer_;
        }
        break;

      case State::Path: {
        const bool separator = c == '/' || (special() && c == '\\');
        if (c == kEof || separator || c == '?' || c == '#') {
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            if (!separator) segments().emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (!separator) segments().emplace_back();
          } else {
            if (url_.scheme_ == "file" && segments().empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            segments().push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') {
            url_.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          detail::append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would otherwise be
          // lost when the URL is parsed again without them.
          opaque_path() += remaining_starts_with('?') || remaining_starts_with('#') ? "%20" : " ";
        } else if (c != kEof) {
          detail::append_encoded(opaque_path(), static_cast<unsigned char>(c),
                                 EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          detail::append_encoded(*url_.query_, buffer_,
                                 special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer_.clear();
          if (c == '#') {
            url_.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          detail::append_encoded(*url_.fragment_, static_cast<unsigned char>(c),
                                 EncodeSet::Fragment);
        }
        break;
    }
    if (pointer_ >= size) break;
    ++pointer_;
  }
  url_.href_ = url_.serialize(false);
  if (url_.href_.size() > kMaxLength) return Unexpected(UrlError{UrlErrorKind::TooLong});
  return std::move(url_);
}

Expected<Url, UrlError> parse(std::string_view input) {
  if (input.size() > kMaxLength) return Unexpected(UrlError{UrlErrorKind::TooLong});
  return UrlParser(preprocess(input)).run();
}

}  // namespace orvik::url
