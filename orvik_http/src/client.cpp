#include "orvik/http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "curl_message.hpp"
#include "curl_share.hpp"
#include "curl_url_handle.hpp"
#include "header_check.hpp"
#include "orvik/http/process_local.hpp"
#include "orvik/url/mask_password.hpp"
#include "orvik/url/url.hpp"
#include "process_transport.hpp"
#include "proxy_environment.hpp"
#include "resolver.hpp"
#include "transfer.hpp"
#include "transport_descriptors.hpp"

namespace orvik::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
// Far beyond any real limit, and small enough that a deadline computed from
// it cannot overflow the clock.
constexpr std::uint64_t kMaxTimeoutSeconds = 100ULL * 365 * 24 * 3600;

struct ParsedUrl {
  std::string text;  // normalised
  std::string scheme;
  std::string password;
  std::string host;  // as libcurl reads it (an IPv6 literal in brackets)
  long port = 0;     // the scheme's default when none is written
  // The URL parser's reading, which the same-origin checks compare: none
  // until a URL is read by it.
  std::optional<url::Origin> origin = {};
};

ParsedUrl describe(CURLU* url) {
  ParsedUrl parsed{url_part(url, CURLUPART_URL), url_part(url, CURLUPART_SCHEME),
                   url_part(url, CURLUPART_PASSWORD), url_part(url, CURLUPART_HOST)};
  if (const std::string port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT); !port.empty())
    parsed.port = std::atol(port.c_str());
  return parsed;
}

// Parses `text`, relative to `base` when given. The error is the parser's.
Expected<ParsedUrl, std::string> parse_url(const std::string& text,
                                           const std::string* base = nullptr) {
  UrlHandle url(curl_url());
  if (!url) return Unexpected(std::string("out of memory"));
  if (base != nullptr) curl_url_set(url.get(), CURLUPART_URL, base->c_str(), 0);
  const CURLUcode rc =
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Unexpected(std::string(curl_url_strerror(rc)));
  return describe(url.get());
}

// A URL to show (masked once more when the error is made), with libcurl's
// password masked where the URL parser reads another one: a redirect's
// target is libcurl's text, and libcurl keeps a "\" in a user info where
// the URL parser ends the authority.
std::string shown_url(const ParsedUrl& url) {
  if (url.password.empty()) return url.text;
  if (const auto ours = url::parse(url.text); ours && ours->password() == url.password)
    return url.text;
  UrlHandle handle(curl_url());
  if (handle &&
      curl_url_set(handle.get(), CURLUPART_URL, url.text.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
          CURLUE_OK &&
      curl_url_set(handle.get(), CURLUPART_PASSWORD, "***", 0) == CURLUE_OK) {
    if (std::string shown = url_part(handle.get(), CURLUPART_URL); !shown.empty()) return shown;
  }
  return url::mask_user_info(url.text);
}

// A request URL, and each redirect's target, is read once, by the same
// rules that validate configured URLs, and libcurl is handed that reading's
// serialisation: libcurl would read the raw text by rules of its own and
// stop at the first NUL. The serialisation holds no control bytes, so
// libcurl gets all of it, and it names the host that reading found
// ("127.0.0.1." is the address 127.0.0.1): its origin is the one the
// same-origin checks compare. A serialisation libcurl would refuse is
// refused here, before anything is sent.
Expected<ParsedUrl, HttpError> parse_request_url(std::string_view text) {
  const orvik::Expected<url::Url, url::UrlError> whole = url::parse(text);
  if (!whole) {
    return Unexpected(HttpError::make(ErrorKind::Builder, std::nullopt,
                                      "invalid URL: " + std::string(whole.error().description())));
  }
  const std::string& href = whole->href();
  // Its reading may hold no password where another finds one ("u:pw@host").
  if (!url::is_http_scheme(whole->scheme())) {
    return Unexpected(HttpError::make(ErrorKind::Builder, url::mask_user_info(href),
                                      "URL scheme is not allowed"));
  }
  auto parsed = parse_url(href);
  if (!parsed) {
    return Unexpected(
        HttpError::make(ErrorKind::Builder, std::nullopt, "invalid URL: " + parsed.error()));
  }
  ParsedUrl& current = *parsed;
  current.text = href;
  current.origin = whole->origin();
  return std::move(current);
}

// The origin of a URL as shown: the URL parser's reading, which holds no
// user info and is the one compared, so two origins shown alike are one.
std::string shown_origin(const ParsedUrl& url) {
  return url.origin ? url.origin->serialize() : url::mask_user_info(url.text);
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.origin && b.origin && *a.origin == *b.origin;
}

void remove_headers(Headers& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const Header& h) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return equals_ignoring_case(h.first, name); });
  });
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpError refused_proxy(const ParsedUrl& url, const ProxyEnvironment::Proxy& proxy) {
  HttpError error = HttpError::make(ErrorKind::Builder, shown_url(url), "");
  error.reason = proxy.variable + " names a proxy (" + url::mask_user_info(proxy.text) + ") ";
  error.reason += proxy.fault == ProxyFault::GoesAround
                      ? "whose user name or password decodes to a control character"
                      : "that cannot be read as a URL";
  error.reason += ": such a proxy cannot be used, and the request is not sent without it";
  return error;
}

// The names a hop connects to, looked up by the resolver (where the call
// can leave the wait) and handed to libcurl, which then looks up nothing
// itself: the target's straight, or the proxy's, and the target's as well
// where libcurl hands the proxy an address (socks4, socks5); a proxy that
// is handed the name looks it up itself (a corporate proxy's network may
// know names that the client's does not).
struct Lookups {
  std::vector<std::string> entries;
  std::optional<HttpError> failure;
};

Lookups look_up(const ParsedUrl& url, const ProxyEnvironment::Proxy* proxy,
                std::optional<Clock::time_point> deadline, Clock::time_point started,
                const StopCheck& check) {
  struct Target {
    const std::string* host = nullptr;
    long port = 0;
    const char* what = "";
  };
  std::array<Target, 2> targets;
  std::size_t count = 0;
  if (proxy == nullptr || proxy->endpoint.looks_up_target)
    targets[count++] = {&url.host, url.port, "host"};
  if (proxy != nullptr && !proxy->endpoint.host.empty())
    targets[count++] = {&proxy->endpoint.host, proxy->endpoint.port, "proxy"};
  Lookups lookups;
  for (const Target& target : std::span(targets.data(), count)) {
    if (needs_no_lookup(*target.host)) continue;
    const std::string name = lookup_name(*target.host);
    auto addresses = Resolver::of_this_process().resolve(name, deadline, check);
    if (addresses) {
      lookups.entries.push_back(resolve_entry(name, target.port, *addresses));
      continue;
    }
    const LookupFailure& failure = addresses.error();
    const std::string shown = shown_url(url);
    switch (failure.kind) {
      case LookupFailure::Kind::NotFound:
        lookups.failure =
            HttpError::make(ErrorKind::Request, shown,
                            std::string("Could not resolve ") + target.what + ": " + name +
                                " (" + failure.detail + ")");
        break;
      case LookupFailure::Kind::TimedOut: {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        lookups.failure = HttpError::make(
            ErrorKind::Request, shown,
            "Resolving timed out after " + std::to_string(waited.count()) + " milliseconds", true);
        break;
      }
      case LookupFailure::Kind::Stopped:
        lookups.failure = HttpError::make(ErrorKind::Interrupted, shown,
                                          curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
        break;
      case LookupFailure::Kind::Forked: {
        HttpError error = HttpError::make(ErrorKind::Request, shown, "");
        error.reason =
            "the process forked while the request was under way; its name lookup stays with "
            "the parent process";
        lookups.failure = std::move(error);
        break;
      }
      case LookupFailure::Kind::Busy: {
        HttpError error = HttpError::make(ErrorKind::Request, shown, failure.detail);
        error.reason = "the " + std::string(target.what) + " " + name +
                       " is not looked up: too many name lookups of this process have not "
                       "answered yet, and no more are started until one ends";
        lookups.failure = std::move(error);
        break;
      }
    }
    break;
  }
  return lookups;
}

}  // namespace

struct Client::Impl {
  ClientSettings settings;
  ProxyEnvironment proxies;
  ProcessLocal<Transport> transport;
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

Expected<ClientRef, HttpError> Client::create(ClientSettings settings) {
  auto init = ensure_curl_initialised();
  if (auto* failure = std::get_if<std::string>(&init))
    return Unexpected(HttpError::make(ErrorKind::Builder, std::nullopt, *failure));
  if (!watch_forks() || !watch_transport_descriptors())
    return Unexpected(
        HttpError::make(ErrorKind::Builder, std::nullopt, "could not watch for forks"));
  for (const auto& [name, value] : settings.default_headers) {
    if (!is_token(name) || !is_valid_header_value(value))
      return Unexpected(
          HttpError::make(ErrorKind::Builder, std::nullopt, "invalid default header " + name));
  }
  auto impl = std::make_unique<Impl>();
  if (!impl->transport.get().share.ok())
    return Unexpected(
        HttpError::make(ErrorKind::Builder, std::nullopt, "could not set up a curl share"));
  impl->settings = std::move(settings);
  impl->proxies = read_proxy_environment();
  return ClientRef(new Client(std::move(impl)));
}

Expected<Response, HttpError> Client::send(const Request& request) const {
  const auto started = Clock::now();

  // Checks that need no network come first, as in any builder.
  ORVIK_TRY_ASSIGN(ParsedUrl current, parse_request_url(request.url));
  if (!is_token(request.method))
    return Unexpected(HttpError::make(ErrorKind::Builder, std::nullopt, "invalid HTTP method"));
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name))
      return Unexpected(
          HttpError::make(ErrorKind::Builder, std::nullopt, "invalid HTTP header name"));
    if (!is_valid_header_value(value))
      return Unexpected(
          HttpError::make(ErrorKind::Builder, std::nullopt, "failed to parse header value"));
  }

  std::optional<Clock::time_point> deadline;
  if (const auto limit =
          request.timeout_seconds ? request.timeout_seconds : impl_->settings.timeout_seconds) {
    deadline = started + std::chrono::seconds(std::min(*limit, kMaxTimeoutSeconds));
  }

  TransferSpec spec;
  spec.method = request.method;
  spec.headers = request.headers;
  for (const auto& header : impl_->settings.default_headers) {
    if (!find_header(spec.headers, header.first)) spec.headers.push_back(header);
  }
  spec.body = request.body;
  spec.send_body = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                   request.method == "PATCH";
  spec.tls_no_verify = impl_->settings.tls_no_verify;
  spec.should_stop = &request.should_stop;

  Transport& transport = impl_->transport.get();
  EasyHandlePool& pool = transport.pool;
  spec.share = transport.share.get();
  EasyHandle handle = spec.share != nullptr ? pool.acquire() : nullptr;
  if (!handle)
    return Unexpected(HttpError::make(ErrorKind::Request, shown_url(current), "out of memory"));

  for (int redirects = 0;; ++redirects) {
    spec.url = current.text;
    const ProxyEnvironment::Proxy* proxy = impl_->proxies.route(current.scheme, current.host);
    if (proxy != nullptr && proxy->fault != ProxyFault::None) {
      pool.release(std::move(handle));
      return Unexpected(refused_proxy(current, *proxy));
    }
    spec.proxy = proxy != nullptr ? proxy->text : std::string();
    spec.proxy_port = proxy != nullptr ? proxy->endpoint.port : 0;
    // Checked before the lookups too: a limit already spent starts none.
    const auto time_left = [&]() -> std::optional<std::chrono::milliseconds> {
      if (!deadline) return std::nullopt;
      return std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    };
    const auto out_of_time = [&] {
      pool.release(std::move(handle));
      return Unexpected(
          HttpError::make(ErrorKind::Request, shown_url(current), "operation timed out", true));
    };
    if (const auto left = time_left(); left && left->count() <= 0) return out_of_time();
    Lookups lookups = look_up(current, proxy, deadline, started, request.should_stop);
    if (lookups.failure) {
      // The child of a fork leaves the handle, the parent's, as it is.
      if (fork_generation() != handle->generation)
        handle.reset();
      else
        pool.release(std::move(handle));
      return Unexpected(std::move(*lookups.failure));
    }
    spec.resolve = std::move(lookups.entries);
    spec.time_left = time_left();
    if (spec.time_left && spec.time_left->count() <= 0) return out_of_time();

    TransferOutcome outcome = perform_transfer(*handle, spec);
    if (outcome.forked) {
      // The answer on its way is the parent's, and the child must not
      // read it: its next request goes out on a connection of its own.
      handle.reset();
      HttpError error = HttpError::make(ErrorKind::Request, shown_url(current), "");
      error.reason =
          "the process forked while the request was under way; its connection "
          "stays with the parent process";
      return Unexpected(std::move(error));
    }
    if (outcome.stopped) {
      // Its connection stopped half-read: closed with the handle, never
      // offered to the next request.
      handle.reset();
      return Unexpected(
          HttpError::make(ErrorKind::Interrupted, shown_url(current), outcome.detail));
    }
    // Masked only for a failure, not on every hop.
    const auto failure_detail = [&] {
      return scrub(outcome.detail, spec.proxy, current.text, shown_url(current));
    };
    const bool timed_out = outcome.code == CURLE_OPERATION_TIMEDOUT;
    const std::string* location = outcome.head_complete && is_followed_redirect(outcome.status)
                                      ? find_header(outcome.headers, "Location")
                                      : nullptr;

    if (outcome.code != CURLE_OK && (!outcome.head_complete || location != nullptr)) {
      // A connection that failed must not be offered to the next request.
      handle.reset();
      // libcurl refuses some URLs its parser took only when it starts, for
      // instance user info that decodes to control bytes: nothing went out.
      const ErrorKind kind = redirects == 0 && outcome.code == CURLE_URL_MALFORMAT
                                 ? ErrorKind::Builder
                                 : ErrorKind::Request;
      return Unexpected(HttpError::make(kind, shown_url(current), failure_detail(), timed_out));
    }
    if (location == nullptr) {
      Response response;
      response.status = outcome.status;
      response.headers = std::move(outcome.headers);
      response.url = current.text;
      response.body = std::move(outcome.body);
      if (outcome.code != CURLE_OK) {
        response.body_error =
            HttpError::make(ErrorKind::Body, shown_url(current), failure_detail(), timed_out);
        handle.reset();
      } else {
        pool.release(std::move(handle));
      }
      return response;
    }

    // Follow the redirect.
    auto next_parsed = parse_url(*location, &current.text);
    if (!next_parsed) {
      pool.release(std::move(handle));
      return Unexpected(HttpError::make(ErrorKind::Redirect, shown_url(current),
                                        "invalid redirect URL: " + next_parsed.error()));
    }
    if (!url::is_http_scheme(next_parsed->scheme)) {
      pool.release(std::move(handle));
      return Unexpected(HttpError::make(ErrorKind::Redirect, shown_url(*next_parsed),
                                        "URL scheme is not allowed"));
    }
    auto read = parse_request_url(next_parsed->text);
    if (!read) {
      pool.release(std::move(handle));
      const HttpError& refused = read.error();
      return Unexpected(HttpError::make(ErrorKind::Redirect,
                                        refused.url ? refused.url : shown_url(*next_parsed),
                                        refused.source));
    }
    ParsedUrl next = std::move(read).value();
    if (request.redirects == Redirects::SameOriginOnly && !same_origin(current, next)) {
      pool.release(std::move(handle));
      HttpError error = HttpError::make(ErrorKind::Redirect, shown_url(current), "");
      error.reason = "redirected from " + shown_origin(current) + " to another origin, " +
                     shown_origin(next) +
                     "; this request follows redirects within its origin only, and nothing was "
                     "sent to the other";
      error.refused_other_origin = true;
      return Unexpected(std::move(error));
    }
    if (redirects + 1 > kMaxRedirects) {
      pool.release(std::move(handle));
      return Unexpected(
          HttpError::make(ErrorKind::Redirect, shown_url(next), "too many redirects"));
    }
    // 303 always, and 301/302 after a POST, continue as a GET without body.
    const bool becomes_get =
        (outcome.status == 303 && spec.method != "HEAD") ||
        ((outcome.status == 301 || outcome.status == 302) && spec.method == "POST");
    if (becomes_get) {
      spec.method = "GET";
      spec.body.clear();
      spec.send_body = false;
      remove_headers(spec.headers,
                     {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"});
    }
    // Credentials meant for one origin are not handed to another.
    if (!same_origin(current, next)) {
      remove_headers(spec.headers,
                     {"Authorization", "Proxy-Authorization", "Cookie", "WWW-Authenticate"});
    }
    current = std::move(next);
  }
}

}  // namespace orvik::http
