/*
 * Sends one calculation request as a POST and turns the reply into an ApiResponse.
 * send_single_calculation takes the per-call URL's target or the client's configured one, and
 * attaches the auth, tenant and Accept headers before handing the request to the client's
 * transport. A 2xx reply is read according to the requested format; any other status becomes an
 * Error carrying the status and the body text. execute runs the same call through
 * http::block_on_shared.
 */
#include "orvik/api/send_calculation.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvik/api/json_answer.hpp"
#include "orvik/http/status.hpp"
#include "orvik/url/mask_password.hpp"
#include "pending_log.hpp"

namespace orvik::api {
namespace {

// The request URL as the records show it, masked when the first of them is
// written: most calls write none (the info record is usually off), and
// masking reads the whole URL again.
class ShownUrl {
 public:
  // Holds a reference, so the URL string must outlive this object; here it is post.url, which
  // lasts to the end of send_single_calculation.
  explicit ShownUrl(const std::string& url) : url_(url) {}
  const std::string& operator()() {
    if (!shown_) shown_ = url::mask_request_url(url_);
    return *shown_;
  }

 private:
  const std::string& url_;
  std::optional<std::string> shown_;
};

// Asked before a record's text is built, so that building it, and masking the URL, are skipped
// when nothing would be written.
bool writes(log::Level level) {
  return log::enabled(level, kLogTarget);
}

// The body is moved out rather than copied: answers can be large.
Expected<std::string, http::HttpError> take_bytes(http::Response& response) {
  if (response.body_error) return Unexpected(*response.body_error);
  return std::move(response.body);
}

// Json and Parquet take the raw bytes, and Csv and Table go through response.text(); each failure
// gets its own message prefix.
Expected<ApiResponse, Error> read_answer(http::Response& response, ResponseFormat format) {
  switch (format) {
    case ResponseFormat::Json: {
      auto bytes = take_bytes(response);
      if (!bytes)
        return Unexpected(Error{std::string(kJsonAnswerFailure) + bytes.error().display()});
      return ApiResponse(JsonAnswer{std::move(bytes).value()});
    }
    case ResponseFormat::Csv:
    case ResponseFormat::Table: {
      auto text = response.text();
      if (!text)
        return Unexpected(Error{"Failed to read response text: " + text.error().display()});
      return ApiResponse(TextAnswer{std::move(text).value()});
    }
    case ResponseFormat::Parquet: {
      auto bytes = take_bytes(response);
      if (!bytes)
        return Unexpected(Error{"Failed to read response bytes: " + bytes.error().display()});
      return ApiResponse(BytesAnswer{std::move(bytes).value()});
    }
  }
  // Reached only for a format value outside the four enumerators.
  return Unexpected(Error{"Failed to parse JSON response: unknown format"});
}

}  // namespace

Expected<ApiResponse, Error> send_single_calculation(const OrvikApiClient& client,
                                                     const CalculationRequest& request,
                                                     const RequestOverrides& overrides,
                                                     const http::StopCheck& should_stop) {
  // The configured URL was read once, with the client; a per-call one is
  // read here, once for its text and its origin.
  std::optional<CalculationTarget> per_call;
  if (overrides.url) per_call = calculation_target(*overrides.url);
  const CalculationTarget& target = per_call ? *per_call : client.configured_target();
  http::Request post;
  post.method = "POST";
  post.url = target.url;
  ShownUrl shown_url(post.url);
  // The record shows the masked URL, which shown_url computes at most once per call, however many
  // records use it.
  if (writes(log::Level::Info)) {
    log::info(kLogTarget, "POST " + shown_url() + " \u2014 target=" + request.target_node_name +
                              ", nodes=" + std::to_string(node_count(request.graph_nodes)) +
                              ", format=" + std::string(format_name(request.format)));
  }
  if (!request.params.empty() && writes(log::Level::Debug))
    log::debug(kLogTarget, "  params: " + param_names_text(request.params));
  post.body = write_request_body(request);
  post.timeout_seconds = overrides.timeout_seconds;
  post.should_stop = should_stop;

  ORVIK_TRY_ASSIGN(std::optional<std::string> authorization,
                   resolve_auth_header(client, overrides, target.origin, should_stop));
  if (authorization) post.headers.emplace_back("Authorization", std::move(*authorization));
  if (client.config().tenant) post.headers.emplace_back("x-tenant-id", *client.config().tenant);
  post.headers.emplace_back("Accept", std::string(accept_value(request.format)));

  auto sent = client.transport()->send(post);
  // An interrupted send is reported as interrupted_error and logs no warning, unlike every other
  // transport failure.
  if (!sent && sent.error().kind == http::ErrorKind::Interrupted)
    return Unexpected(interrupted_error());
  if (!sent) {
    if (writes(log::Level::Warn))
      log::warn(kLogTarget, "Request to " + shown_url() + " failed: " + sent.error().display());
    return Unexpected(Error{"Request failed: " + sent.error().display()});
  }
  http::Response& response = sent.value();
  const std::string status = http::status_text(response.status);
  if (writes(log::Level::Debug))
    log::debug(kLogTarget, "Response from " + shown_url() + " \u2014 status=" + status);
  // Only statuses 200 through 299 count as success: 204 is read as an answer, while 301 takes the
  // error path below.
  if (response.status >= 200 && response.status <= 299)
    return read_answer(response, request.format);

  auto text = response.text();
  // A body that cannot be read as text is replaced by "Unknown error", so the Error still carries
  // a message.
  std::string body = text.has_value() ? std::move(text).value() : std::string("Unknown error");
  if (writes(log::Level::Warn)) {
    log::warn(kLogTarget, "API request failed \u2014 url=" + shown_url() + ", status=" + status +
                              ", body=" + body);
  }
  return Unexpected(Error{"API request failed with status " + status + ": " + body});
}

http::Blocked<Expected<ApiResponse, Error>> execute(std::shared_ptr<const OrvikApiClient> client,
                                                    CalculationRequest request,
                                                    RequestOverrides overrides,
                                                    http::StopCheck should_stop) {
  // The lambda refers to execute's own parameters by reference, and they exist only until execute
  // returns.
  return http::block_on_shared(
      [&]() { return send_single_calculation(*client, request, overrides, should_stop); });
}

}  // namespace orvik::api
