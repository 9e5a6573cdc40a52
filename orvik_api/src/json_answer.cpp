#include "json_answer.hpp"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "orvik/json/text_reader.hpp"

namespace orvik::api {
namespace {

using Token = json::TextReader::Token;

// Reads over one value through the pull interface, so that nothing but the
// scalars is built: the same checks as reading the value, at a fraction of
// the cost for a large answer. Containers are tracked on an explicit stack.
Expected<void, Error> skip_value(json::TextReader& reader) {
  std::vector<bool> open;  // true: an object
  do {
    if (!open.empty()) {
      bool more;
      if (open.back()) {
        ORVIK_TRY_ASSIGN(auto key, reader.next_key());
        more = key.has_value();
      } else {
        ORVIK_TRY_ASSIGN(more, reader.next_element());
      }
      if (!more) {
        open.pop_back();
        continue;
      }
    }
    switch (reader.peek()) {
      case Token::Array:
        ORVIK_TRY(reader.begin_array());
        open.push_back(false);
        break;
      case Token::Object:
        ORVIK_TRY(reader.begin_object());
        open.push_back(true);
        break;
      default:
        ORVIK_TRY(reader.read_value());
    }
  } while (!open.empty());
  return {};
}

}  // namespace

Expected<std::string, Error> unwrap_json_answer(std::string body) {
  json::TextReader reader(body);
  std::optional<std::pair<std::size_t, std::size_t>> result;
  if (reader.peek() == Token::Object) {
    ORVIK_TRY(reader.begin_object());
    while (true) {
      ORVIK_TRY_ASSIGN(auto key, reader.next_key());
      if (!key) break;
      reader.skip_whitespace();
      std::size_t start = reader.offset();
      ORVIK_TRY(skip_value(reader));
      if (*key == "result") result.emplace(start, reader.offset());
    }
  } else {
    ORVIK_TRY(skip_value(reader));
  }
  ORVIK_TRY(reader.finish());
  if (!result) return body;
  return body.substr(result->first, result->second - result->first);
}

}  // namespace orvik::api
