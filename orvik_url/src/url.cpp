#include "orvik/url/url.hpp"

#include "scheme.hpp"

namespace orvik::url {

bool Url::is_special() const noexcept {
  return detail::is_special_scheme(scheme_);
}

std::string Url::hostname() const {
  return host_ ? serialize_host(*host_) : std::string();
}

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
  return port_ ? port_ : detail::default_port(scheme_);
}

std::optional<Origin> Url::origin() const {
  if (!is_special() || scheme_ == "file" || !host_) return std::nullopt;
  return Origin{scheme_, *host_, port_};
}

std::string Origin::serialize() const {
  std::string out = scheme + "://" + serialize_host(host);
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::pathname() const {
  if (const auto* opaque = std::get_if<std::string>(&path_)) return *opaque;
  std::string out;
  for (const auto& segment : std::get<std::vector<std::string>>(path_)) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::display_masked() const {
  return serialize(true);
}

std::string Url::serialize(bool mask_password) const {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += mask_password ? "***" : password_;
      }
      out += '@';
    }
    out += serialize_host(*host_);
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  }
  // Without this, a path starting with an empty segment would read back as
  // an authority.
  if (const auto* segments = std::get_if<std::vector<std::string>>(&path_)) {
    if (!host_ && segments->size() > 1 && segments->front().empty()) out += "/.";
  }
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string append_path(const Url& base, std::string_view path) {
  // The text ends with the query and the fragment, each after its mark.
  std::string_view head = base.href();
  if (base.fragment()) head.remove_suffix(1 + base.fragment()->size());
  const std::size_t query_length = base.query() ? 1 + base.query()->size() : 0;
  const std::string_view query = head.substr(head.size() - query_length);
  head.remove_suffix(query_length);
  while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  std::string out;
  out.reserve(head.size() + path.size() + query.size());
  out += head;
  out += path;
  out += query;
  return out;
}

std::string append_path(std::string_view base, std::string_view path) {
  const Expected<Url, UrlError> parsed = parse(base);
  if (!parsed) return std::string(base);
  return append_path(*parsed, path);
}

}  // namespace orvik::url
