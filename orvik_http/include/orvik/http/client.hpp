#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvik/expected.hpp"
#include "orvik/http/http_error.hpp"
#include "orvik/http/stop_check.hpp"

namespace orvik::http {

using Header = std::pair<std::string, std::string>;
// Ordered name/value pairs; names compare without regard to ASCII case.
using Headers = std::vector<Header>;

struct ClientSettings {
  // Whole seconds from the start of a request until its body has been read;
  // absent: no limit. 0 times out at once; very large values are clamped.
  std::optional<std::uint64_t> timeout_seconds;
  // Accept any certificate and host name.
  bool tls_no_verify = false;
  // Added to a request only where it has no header of that name.
  Headers default_headers = {{"Content-Type", "application/json"}};
};

// Which redirects a request follows (http and https only, at most 10).
enum class Redirects {
  // Any origin; `Authorization`, `Proxy-Authorization` and `Cookie` are
  // dropped where a redirect leaves the origin.
  AnyOrigin,
  // Only within the request's origin: a redirect elsewhere fails the
  // request, nothing sent there. For requests whose body is a secret (a
  // token grant) or whose answer is trusted for its origin (discovery).
  SameOriginOnly,
};

struct Request {
  std::string method = "GET";
  // Read whole by the URL Standard's rules (as configured URLs are checked);
  // what is sent is that reading's serialisation.
  std::string url;
  Headers headers;
  std::string body;
  // Replaces the client's time limit for this request.
  std::optional<std::uint64_t> timeout_seconds;
  // The call's stop check, shared by all its requests (see StopCheck): when
  // it says stop, the request ends at once with an Interrupted error, its
  // connection closed, or is never sent. Default-made: nothing is asked.
  StopCheck should_stop = {};
  Redirects redirects = Redirects::AnyOrigin;
};

// The final answer after redirects. The head always arrived; when the body
// then failed (time limit, reset), `body_error` says how and `body` holds
// what had arrived.
struct Response {
  int status = 0;
  Headers headers;
  std::string url;  // the final URL, serialised as sent (not masked)
  std::string body;
  std::optional<HttpError> body_error;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
  // The body bytes, or the body failure.
  Expected<std::string, HttpError> bytes() const;
  // The body as UTF-8, decoded from the `charset` of the `Content-Type`
  // (UTF-8 when none or unknown; malformed bytes become U+FFFD), or the
  // body failure.
  Expected<std::string, HttpError> text() const;
};

class Client;
using ClientRef = std::shared_ptr<const Client>;

// One HTTP client with its connection pool (connections, DNS answers and TLS
// sessions shared by every request); thread-safe, shared by reference count.
// Each `send` runs to completion on the calling thread.
class Client {
 public:
  // Fails with a builder error when libcurl cannot be set up.
  static Expected<ClientRef, HttpError> create(ClientSettings settings);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request, following up to 10 redirects (http and https only;
  // see `Redirects`).
  // Fails when no answer head arrives; a failure after the head is reported
  // in `Response::body_error`. A request its stop check ended fails with
  // Interrupted, head or not.
  Expected<Response, HttpError> send(const Request& request) const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::http
