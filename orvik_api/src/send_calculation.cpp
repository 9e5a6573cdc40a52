#include "orvik/api/send_calculation.hpp"

#include <utility>
#include <variant>

#include "orvik/api/json_answer.hpp"
#include "orvik/http/status.hpp"
#include "orvik/url/mask_password.hpp"
#include "pending_log.hpp"

namespace orvik::api {
namespace {

constexpr std::string_view kCalculatePath = "/api/v1/calculate/single";

std::string request_url(const OrvikApiClient& client, const RequestOverrides& overrides) {
  std::string base = overrides.url ? *overrides.url : client.config().url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(kCalculatePath);
}

// The body is moved out rather than copied: answers can be large.
Expected<std::string, http::HttpError> take_bytes(http::Response& response) {
  if (response.body_error) return Unexpected(*response.body_error);
  return std::move(response.body);
}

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
  return Unexpected(Error{"Failed to parse JSON response: unknown format"});
}

}  // namespace

Expected<ApiResponse, Error> send_single_calculation(const OrvikApiClient& client,
                                                     const CalculationRequest& request,
                                                     const RequestOverrides& overrides,
                                                     const http::StopCheck& should_stop) {
  http::Request post;
  post.method = "POST";
  post.url = request_url(client, overrides);
  const std::string shown_url = url::mask_password(post.url);
  log::info(kLogTarget, "POST " + shown_url + " \u2014 target=" + request.target_node_name +
                            ", nodes=" + std::to_string(node_count(request.graph_nodes)) +
                            ", format=" + std::string(format_name(request.format)));
  if (!request.params.empty())
    log::debug(kLogTarget, "  params: " + param_names_text(request.params));
  post.body = write_request_body(request);
  post.timeout_seconds = overrides.timeout_seconds;
  post.should_stop = should_stop;

  ORVIK_TRY_ASSIGN(std::optional<std::string> authorization,
                   resolve_auth_header(client, overrides, should_stop));
  if (authorization) post.headers.emplace_back("Authorization", std::move(*authorization));
  if (client.config().tenant) post.headers.emplace_back("x-tenant-id", *client.config().tenant);
  post.headers.emplace_back("Accept", std::string(accept_value(request.format)));

  auto sent = client.transport()->send(post);
  if (!sent && sent.error().kind == http::ErrorKind::Interrupted)
    return Unexpected(interrupted_error());
  if (!sent) {
    log::warn(kLogTarget, "Request to " + shown_url + " failed: " + sent.error().display());
    return Unexpected(Error{"Request failed: " + sent.error().display()});
  }
  http::Response& response = sent.value();
  const std::string status = http::status_text(response.status);
  log::debug(kLogTarget, "Response from " + shown_url + " \u2014 status=" + status);
  if (response.status >= 200 && response.status <= 299)
    return read_answer(response, request.format);

  auto text = response.text();
  std::string body = text.has_value() ? std::move(text).value() : std::string("Unknown error");
  log::warn(kLogTarget,
            "API request failed \u2014 url=" + shown_url + ", status=" + status + ", body=" + body);
  return Unexpected(Error{"API request failed with status " + status + ": " + body});
}

http::Blocked<Expected<ApiResponse, Error>> execute(std::shared_ptr<const OrvikApiClient> client,
                                                    CalculationRequest request,
                                                    RequestOverrides overrides,
                                                    http::StopCheck should_stop) {
  return http::block_on_shared(
      [&]() { return send_single_calculation(*client, request, overrides, should_stop); });
}

}  // namespace orvik::api
