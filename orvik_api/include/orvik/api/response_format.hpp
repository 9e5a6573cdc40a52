#pragma once

#include <string_view>

#include "orvik/support/error.hpp"

namespace orvik::api {

// The answer format asked of the engine.
enum class ResponseFormat { Json, Csv, Table, Parquet };

// "json", "csv", "table" or "parquet" in any letter case, compared after
// Unicode lower-casing and nothing else (no trimming). Fails with
// "Invalid response format: {text}. Must be one of: json, csv, table, parquet".
Expected<ResponseFormat, Error> parse_response_format(std::string_view text);

// The name shown in log records: "Json", "Csv", "Table", "Parquet".
std::string_view format_name(ResponseFormat format) noexcept;

// The Accept header a request in this format carries.
std::string_view accept_value(ResponseFormat format) noexcept;

}  // namespace orvik::api
