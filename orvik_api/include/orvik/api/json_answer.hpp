#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvik/json/text_reader.hpp"
#include "orvik/support/error.hpp"

namespace orvik::api {

// What a JSON answer that cannot be read or is not JSON fails with, the
// reason appended.
inline constexpr std::string_view kJsonAnswerFailure = "Failed to parse JSON response: ";

// Builds the values of an answer as it is read: `read` reads one whole value
// at the reader's place, `object`, `key` and `add_member` make the answer's
// top-level object in case it holds no "result". A key is made before its
// value is read: the text of a key read in place lasts until the next read.
template <class B>
concept JsonAnswerBuilder = requires(B& builder, json::TextReader& reader,
                                     typename B::Value& object, typename B::Key key,
                                     typename B::Value value, std::string_view text) {
  { builder.read(reader) } -> std::same_as<Expected<typename B::Value, Error>>;
  { builder.object() } -> std::same_as<typename B::Value>;
  { builder.key(text) } -> std::same_as<typename B::Key>;
  builder.add_member(object, std::move(key), std::move(value));
};

namespace detail {

template <JsonAnswerBuilder B>
Expected<typename B::Value, Error> read_answer_value(json::TextReader& reader, B& builder) {
  using Value = typename B::Value;
  if (reader.peek() != json::TextReader::Token::Object) return builder.read(reader);
  ORVIK_TRY(reader.begin_object());
  Value whole = builder.object();
  std::optional<Value> result;
  for (;;) {
    ORVIK_TRY_ASSIGN(std::optional<std::string_view> name, reader.next_key_in_place());
    if (!name) break;
    if (*name == "result") {
      ORVIK_TRY_ASSIGN(Value value, builder.read(reader));
      result = std::move(value);
    } else if (result) {
      // The answer is "result" now: what follows is only checked.
      ORVIK_TRY(reader.skip_value());
    } else {
      typename B::Key key = builder.key(*name);
      ORVIK_TRY_ASSIGN(Value value, builder.read(reader));
      builder.add_member(whole, std::move(key), std::move(value));
    }
  }
  if (result) return std::move(*result);
  return whole;
}

}  // namespace detail

// The value of a JSON answer's body, read once: the value of its "result"
// member when the answer is an object that has one (the last, when it is
// repeated, as the JSON reader keeps it), else the whole answer. The whole
// body is checked as the JSON reader checks a document, also past "result";
// a body that is not one JSON value fails with kJsonAnswerFailure and the
// reader's error.
template <JsonAnswerBuilder B>
Expected<typename B::Value, Error> read_json_answer(std::string_view body, B& builder) {
  json::TextReader reader(body);
  auto value = detail::read_answer_value(reader, builder);
  if (value) {
    auto end = reader.finish();
    if (end) return value;
    return Unexpected(Error{std::string(kJsonAnswerFailure) + end.error().message});
  }
  return Unexpected(Error{std::string(kJsonAnswerFailure) + value.error().message});
}

}  // namespace orvik::api
