#pragma once

#include <string>
#include <string_view>

#include "orvik/json/read.hpp"
#include "orvik/json/text_reader.hpp"
#include "orvik/json/writer.hpp"
#include "orvik/support/error.hpp"

namespace orvik::json {

// JSON text to a value of T and back to text in `layout`, or the first
// failure (the text reader's, with its position, or T's reader's, without).
// This is what `orvik_case T` does; tables of cases call it directly.
template <class T>
Expected<std::string, Error> round_trip(std::string_view text, Layout layout = Layout::Compact) {
  ORVIK_TRY_ASSIGN(Value value, parse(text));
  ORVIK_TRY_ASSIGN(T read, deserialize<T>(std::move(value)));
  return to_json(read, layout);
}

}  // namespace orvik::json
