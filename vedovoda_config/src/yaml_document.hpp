#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/yaml_error.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::vedovoda::yaml {

struct Entry;

// One node of a parsed YAML document. Keys are always scalars, and no
// mapping holds a key twice; anchors and tags are dropped.
struct Node {
  enum class Kind { Scalar, Sequence, Mapping };

  Kind kind = Kind::Scalar;
  YamlMark mark;
  std::string text;
  // Unquoted and not a block scalar: only such a scalar can be null.
  bool plain = true;
  std::vector<Node> items;
  std::vector<Entry> entries;

  // An unquoted empty value, "~", or "null" in any letter case.
  bool is_null() const;
  std::string_view kind_name() const;
};

struct Entry {
  std::string key;
  YamlMark key_mark;
  Node value;
};

struct Limits {
  std::size_t max_depth = 128;
  std::size_t max_nodes = 100'000;
  std::size_t max_bytes = 16 * 1024 * 1024;
};

// Parses the one document of `text` with libyaml's event parser. One leading
// UTF-8 byte-order mark is skipped; a text without a document gives a null
// scalar; a second document, an alias, a collection used as a key and a
// duplicate key fail. Nesting is built with an explicit stack, so only the
// limits bound it.
Expected<Node, YamlError> parse_document(std::string_view text, const Limits& limits = {});

}  // namespace orvik::vedovoda::yaml
