#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "easy_handle_pool.hpp"
#include "orvik/http/client.hpp"

namespace orvik::http {

// Everything one exchange (one hop of a request) needs, already checked.
struct TransferSpec {
  std::string method;
  std::string url;
  Headers headers;  // defaults merged in
  std::string body;
  bool send_body = false;
  std::optional<std::chrono::milliseconds> time_left;
  bool tls_no_verify = false;
  // Empty: no proxy. The route is decided before (no NOPROXY list is
  // handed to libcurl), so what libcurl connects to is what was looked up.
  std::string proxy;
  long proxy_port = 0;
  // CURLOPT_RESOLVE lines: the addresses of every name libcurl connects
  // to, so that it never looks one up itself.
  std::vector<std::string> resolve;
  CURLSH* share = nullptr;
  const StopCheck* should_stop = nullptr;  // null or empty: nothing is asked
};

// What came back from one exchange.
struct TransferOutcome {
  CURLcode code = CURLE_OK;
  bool stopped = false;  // the stop check ended it (code is CURLE_ABORTED_BY_CALLBACK)
  // The stop check's question forked the process and this is the child,
  // which went no further (code is CURLE_ABORTED_BY_CALLBACK): the handles,
  // their connection and the transfer under way on it are the parent's,
  // left as they were, and must be neither used nor closed.
  bool forked = false;
  std::string detail;          // libcurl's message for `code`
  bool head_complete = false;  // a final (non-1xx) answer head arrived
  int status = 0;
  Headers headers;
  std::string body;
};

// One request/response exchange on `handles`, which keep their connections
// for the next one. No redirect is followed here. A transfer the stop check
// ended leaves its connection half-read: the handles must not be reused.
// One that forked (see `forked`) leaves them to the parent.
TransferOutcome perform_transfer(CurlHandles& handles, const TransferSpec& spec);

}  // namespace orvik::http
