#pragma once

#include <string>
#include <variant>

namespace orvik::api {

// A JSON answer: its body as it came, not yet read. `read_json_answer`
// checks it and builds its value (the "result" member or the whole answer)
// in one pass, so a large answer is neither read twice nor copied.
struct JsonAnswer {
  std::string body;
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
