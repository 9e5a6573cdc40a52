#pragma once

#include <string>
#include <variant>

namespace orvik::api {

// A JSON answer as JSON text: the value of the answer's "result" member when
// the answer is an object that has one, else the whole answer. The text has
// been checked to be one JSON value, so a reader of it only converts.
struct JsonAnswer {
  std::string text;
  friend bool operator==(const JsonAnswer&, const JsonAnswer&) = default;
};

// A csv or table answer decoded to UTF-8.
struct TextAnswer {
  std::string text;
  friend bool operator==(const TextAnswer&, const TextAnswer&) = default;
};

// A parquet answer: the body bytes unchanged.
struct BytesAnswer {
  std::string bytes;
  friend bool operator==(const BytesAnswer&, const BytesAnswer&) = default;
};

using ApiResponse = std::variant<JsonAnswer, TextAnswer, BytesAnswer>;

}  // namespace orvik::api
