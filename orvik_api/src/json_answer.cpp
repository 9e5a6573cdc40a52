#include "json_answer.hpp"

#include <cstddef>
#include <optional>
#include <utility>

#include "orvik/json/text_reader.hpp"

namespace orvik::api {

Result<std::string> unwrap_json_answer(std::string body) {
  json::TextReader reader(body);
  std::optional<std::pair<std::size_t, std::size_t>> result;
  if (reader.peek() == json::TextReader::Token::Object) {
    ORVIK_TRY(reader.begin_object());
    while (true) {
      ORVIK_TRY_ASSIGN(auto key, reader.next_key());
      if (!key) break;
      reader.skip_whitespace();
      std::size_t start = reader.offset();
      ORVIK_TRY(reader.skip_value());
      if (*key == "result") result.emplace(start, reader.offset());
    }
  } else {
    ORVIK_TRY(reader.skip_value());
  }
  ORVIK_TRY(reader.finish());
  if (!result) return body;
  return body.substr(result->first, result->second - result->first);
}

}  // namespace orvik::api
