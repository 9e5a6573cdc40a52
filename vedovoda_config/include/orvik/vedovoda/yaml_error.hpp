#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orvik::vedovoda {

// A place in a YAML text, both counted from 1.
struct YamlMark {
  std::size_t line = 0;
  std::size_t column = 0;
};

// Why a YAML text could not be read, or a record could not be written.
struct YamlError {
  std::string message;
  std::optional<YamlMark> mark;

  std::string display() const;
};

}  // namespace orvik::vedovoda
