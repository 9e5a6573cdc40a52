/*
 * Parses YAML text with libyaml into a single Node tree, within limits on size, node count and
 * depth. DocumentBuilder pulls events in order and keeps a stack of Frames for the sequences and
 * mappings still open. A scalar becomes a key when the top mapping awaits one and a value
 * otherwise; a closing event pops its frame and attaches the finished node to its parent, or makes
 * it the root. Aliases, a second document, duplicate keys and non-scalar keys are refused.
 * Node::is_null decides which plain scalars the readers treat as null.
 */
#include "yaml_document.hpp"

#include <yaml.h>

#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

namespace orvik::vedovoda::yaml {
namespace {

YamlMark to_mark(const yaml_mark_t& mark) {
  // libyaml counts lines and columns from 0, while people count them from 1.
  return YamlMark{mark.line + 1, mark.column + 1};
}

YamlError error_at(std::string message, const yaml_mark_t& mark) {
  return YamlError{std::move(message), to_mark(mark)};
}

struct ParserDeleter {
  void operator()(yaml_parser_t* parser) const {
    yaml_parser_delete(parser);
    // yaml_parser_delete frees the parser's internals but not the struct itself, which was
    // allocated with new.
    delete parser;
  }
};

struct EventGuard {
  yaml_event_t event{};
  // Frees the event at the end of every loop turn, early returns included.
  ~EventGuard() { yaml_event_delete(&event); }
};

// A collection being built, with the key that waits for its value.
struct Frame {
  Node node;
  std::optional<std::pair<std::string, YamlMark>> pending_key;
  std::unordered_set<std::string> keys;
};

class DocumentBuilder {
 public:
  explicit DocumentBuilder(const Limits& limits) : limits_(limits) {}

  Expected<Node, YamlError> run(std::string_view text) {
    std::unique_ptr<yaml_parser_t, ParserDeleter> parser(new yaml_parser_t);
    if (!yaml_parser_initialize(parser.get())) {
      // The pointer is released first so the deleter's yaml_parser_delete never runs on a parser
      // that was not initialised.
      delete parser.release();
      return Unexpected(YamlError{"cannot initialise the YAML parser", std::nullopt});
    }
    yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    std::size_t documents = 0;
    for (;;) {
      EventGuard guard;
      if (!yaml_parser_parse(parser.get(), &guard.event)) {
        // The guard must not free an event the parser did not fill.
        guard.event.type = YAML_NO_EVENT;
        return Unexpected(parser_error(*parser));
      }
      const yaml_event_t& event = guard.event;
      switch (event.type) {
        case YAML_STREAM_END_EVENT:
          // root_ is set when the outermost node closes or, for a document that is a single
          // scalar, when that scalar is read.
          if (root_) return std::move(*root_);
          {
            Node null_document;  // no document at all reads as null
            null_document.mark = to_mark(event.start_mark);
            return null_document;
          }
        case YAML_DOCUMENT_START_EVENT:
          // Because documents are counted at their start, a second document fails before any of
          // its nodes is read.
          if (++documents > 1) {
            return Unexpected(
                error_at("a file holds one YAML document, found a second", event.start_mark));
          }
          break;
        case YAML_ALIAS_EVENT:
          return Unexpected(error_at("aliases are not supported", event.start_mark));
        case YAML_SCALAR_EVENT: {
          // Keys count as nodes too, so a mapping of n pairs costs 2n + 1.
          ORVIK_TRY(count_node(event.start_mark));
          Node node;
          node.kind = Node::Kind::Scalar;
          node.mark = to_mark(event.start_mark);
          node.text.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                           event.data.scalar.length);
          // Only plain scalars can be null, so a quoted "~" stays a string.
          node.plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
          if (!stack_.empty() && is_waiting_for_key(stack_.back())) {
            if (auto added = add_key(stack_.back(), std::move(node.text), node.mark); !added) {
              return Unexpected(added.error());
            }
          } else if (auto attached = attach(std::move(node)); !attached) {
            return Unexpected(attached.error());
          }
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (!stack_.empty() && is_waiting_for_key(stack_.back())) {
            return Unexpected(error_at("a mapping key must be a scalar", event.start_mark));
          }
          ORVIK_TRY(count_node(event.start_mark));
          // The depth is the number of open collections: with max_depth 2, a third nested
          // collection fails.
          if (stack_.size() >= limits_.max_depth) {
            return Unexpected(
                error_at("nesting deeper than " + std::to_string(limits_.max_depth) + " levels",
                         event.start_mark));
          }
          Frame frame;
          frame.node.kind =
              event.type == YAML_SEQUENCE_START_EVENT ? Node::Kind::Sequence : Node::Kind::Mapping;
          frame.node.mark = to_mark(event.start_mark);
          frame.node.plain = false;
          stack_.push_back(std::move(frame));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          // libyaml emits each end event after its start event, so a frame is open here.
          Node node = std::move(stack_.back().node);
          stack_.pop_back();
          ORVIK_TRY(attach(std::move(node)));
          break;
        }
        default:
          break;
      }
    }
  }

 private:
  static bool is_waiting_for_key(const Frame& frame) {
    // A sequence never waits for a key, while a mapping waits whenever its last key has received
    // its value.
    return frame.node.kind == Node::Kind::Mapping && !frame.pending_key;
  }

  Expected<void, YamlError> count_node(const yaml_mark_t& mark) {
    if (++nodes_ > limits_.max_nodes) {
      return Unexpected(
          error_at("more than " + std::to_string(limits_.max_nodes) + " nodes", mark));
    }
    return {};
  }

  Expected<void, YamlError> add_key(Frame& frame, std::string key, YamlMark mark) {
    // Keys are unique per mapping only, so the same key may recur in different mappings.
    if (!frame.keys.insert(key).second) {
      return Unexpected(YamlError{"duplicate key '" + key + "'", mark});
    }
    frame.pending_key.emplace(std::move(key), mark);
    return {};
  }

  Expected<void, YamlError> attach(Node node) {
    if (stack_.empty()) {
      root_.emplace(std::move(node));
      return {};
    }
    Frame& parent = stack_.back();
    if (parent.node.kind == Node::Kind::Sequence) {
      parent.node.items.push_back(std::move(node));
    } else {
      // A key is always pending here, since a value is taken only after is_waiting_for_key found
      // one set. Resetting it makes the next scalar a key.
      parent.node.entries.push_back(
          Entry{std::move(parent.pending_key->first), parent.pending_key->second, std::move(node)});
      parent.pending_key.reset();
    }
    return {};
  }

  static YamlError parser_error(const yaml_parser_t& parser) {
    std::string message = parser.problem ? parser.problem : "invalid YAML";
    // When libyaml gives a context, it leads the problem text, joined by a comma.
    if (parser.context) message = std::string(parser.context) + ", " + message;
    return error_at(std::move(message), parser.problem_mark);
  }

  const Limits& limits_;
  std::vector<Frame> stack_;
  std::optional<Node> root_;
  std::size_t nodes_ = 0;
};

}  // namespace

bool Node::is_null() const {
  // The plain scalars "", "~" and "null" in any mix of case are null, so nULL is null, but "null"
  // in quotes is not.
  if (kind != Kind::Scalar || !plain) return false;
  if (text.empty() || text == "~") return true;
  if (text.size() != 4) return false;
  static constexpr std::string_view null_word = "null";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != null_word[i]) return false;
  }
  return true;
}

std::string_view Node::kind_name() const {
  switch (kind) {
    case Kind::Scalar:
      return is_null() ? "null" : "a scalar";
    case Kind::Sequence:
      return "a sequence";
    case Kind::Mapping:
      return "a mapping";
  }
  // This is reached only for a kind value outside the three named above.
  return "a node";
}

Expected<Node, YamlError> parse_document(std::string_view text, const Limits& limits) {
  // The size is measured before the byte-order mark is removed, so the mark counts toward
  // max_bytes.
  if (text.size() > limits.max_bytes) {
    return Unexpected(YamlError{"input larger than " + std::to_string(limits.max_bytes) + " bytes",
                                std::nullopt});
  }
  // A leading UTF-8 byte-order mark is dropped.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return DocumentBuilder(limits).run(text);
}

}  // namespace orvik::vedovoda::yaml
