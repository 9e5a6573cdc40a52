#pragma once

#include <string>

#include "orvik/support/error.hpp"

namespace orvik::api {

// The JSON text of an engine answer: the value of its "result" member when
// the answer is an object that has one (the last, when it is repeated, as
// the JSON reader keeps it), else the whole answer. Checks the whole body
// without building values; fails with the JSON reader's error.
Expected<std::string, Error> unwrap_json_answer(std::string body);

}  // namespace orvik::api
