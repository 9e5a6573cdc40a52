#pragma once

#include <memory>

#include "orvik/api/api_response.hpp"
#include "orvik/api/calculation_request.hpp"
#include "orvik/api/orvik_api_client.hpp"
#include "orvik/api/request_overrides.hpp"
#include "orvik/http/block_on_shared.hpp"
#include "orvik/support/error.hpp"

namespace orvik::api {

// Posts the request to the base URL (override or configured, trailing "/"
// removed) + "/api/v1/calculate/single" once and reads the answer by its
// format. Failure texts: the authentication's, "Request failed: {}",
// "API request failed with status {}: {}", "Failed to parse JSON response: {}",
// "Failed to read response text: {}", "Failed to read response bytes: {}".
// Every request of the call (token, discovery, the calculation) asks
// `should_stop` while it waits; when it says stop, the call ends with
// interrupted_error() and logs no failure.
Expected<ApiResponse, Error> send_single_calculation(const OrvikApiClient& client,
                                                     const CalculationRequest& request,
                                                     const RequestOverrides& overrides,
                                                     const http::StopCheck& should_stop = {});

// The same through block_on_shared, for a caller that has released its own
// locks; WorkerPanicked when the request failed on the worker thread. On a
// thread already driving a request, `should_stop` is asked on the worker.
http::Blocked<Expected<ApiResponse, Error>> execute(std::shared_ptr<const OrvikApiClient> client,
                                                    CalculationRequest request,
                                                    RequestOverrides overrides,
                                                    http::StopCheck should_stop = {});

}  // namespace orvik::api
