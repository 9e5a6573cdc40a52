/*
 * Turns a user's format text into a ResponseFormat, and maps each format to its display name and
 * its HTTP Accept value. Parsing lower-cases ASCII letters only, so "JSON" or "Csv" parse, and any
 * other text yields an Error naming the four accepted spellings.
 */
#include "orvik/api/response_format.hpp"

#include <string>

namespace orvik::api {

Expected<ResponseFormat, Error> parse_response_format(std::string_view text) {
  // Full Unicode lower-casing maps no character outside ASCII onto the
  // letters of these four names, so ASCII lower-casing decides the same.
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "json") return ResponseFormat::Json;
  if (lower == "csv") return ResponseFormat::Csv;
  if (lower == "table") return ResponseFormat::Table;
  if (lower == "parquet") return ResponseFormat::Parquet;
  // The error repeats the text as it was given, not lower-cased.
  return Unexpected(Error{"Invalid response format: " + std::string(text) +
                          ". Must be one of: json, csv, table, parquet"});
}

std::string_view format_name(ResponseFormat format) noexcept {
  switch (format) {
    case ResponseFormat::Json:
      return "Json";
    case ResponseFormat::Csv:
      return "Csv";
    case ResponseFormat::Table:
      return "Table";
    case ResponseFormat::Parquet:
      return "Parquet";
  }
  // Reached only for a value outside the four enumerators, which then reads as Json, as it does
  // below.
  return "Json";
}

std::string_view accept_value(ResponseFormat format) noexcept {
  switch (format) {
    case ResponseFormat::Json:
      return "application/json";
    case ResponseFormat::Csv:
      return "text/csv";
    case ResponseFormat::Table:
      return "text/plain";
    case ResponseFormat::Parquet:
      return "application/parquet";
  }
  return "application/json";
}

}  // namespace orvik::api
