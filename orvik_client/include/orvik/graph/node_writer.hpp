#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "orvik/expected.hpp"
#include "orvik/graph/node.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/json/writer.hpp"
#include "orvik/support/memory.hpp"

namespace orvik {

// The spec object: {"type": tag, the kind's fields in declaration order};
// absent optional fields are written as null.
void serialize(const NodeSpec& spec, json::Serializer& out);
// {"name", "spec", then "metadata" only when the node has metadata}.
void serialize(const Node& node, json::Serializer& out);
// The node document: one object per node, in list order.
void serialize_nodes(std::span<const Node> nodes, json::Serializer& out);

// The node document as text: indented (two spaces, no final newline) for
// build_json, compact for the request body. Writing into memory does not
// fail.
std::string write_node_document(std::span<const Node> nodes,
                                json::Layout layout = json::Layout::Indented);
// The length in bytes of write_node_document's text, found in one walk that
// writes nothing: the indented layout grows with depth times size, so a deep
// tree may not fit in memory while its compact form does.
std::uint64_t node_document_size(std::span<const Node> nodes,
                                 json::Layout layout = json::Layout::Indented);

// An indented document refused for the memory it would take.
struct DocumentTooLarge {
  // The whole text's exact length in bytes.
  std::uint64_t size = 0;
  // The memory available, as read when it was refused.
  std::uint64_t available = 0;
};

// When write_indented_document_within counts the document and looks at
// memory, and what it compares.
struct MemoryBudget {
  // The text length at which the rest of the document is first counted,
  // memory read (a refusal writes this much first) and room made for the
  // whole text at once. The count walks the node being written from its
  // start and gives up if the part of it already written takes more than
  // one step (a value, a member name, a closing bracket) per 64 bytes of
  // the whole text written, or the rest more than one per 128 bytes it
  // counts; it is tried again when the text is 64 times as long. A deep
  // document has hundreds of bytes of indentation a line and counts in a
  // fraction of its writing, so its text is never copied; a broad one has a
  // few dozen, and counting it would cost a third of the writing while its
  // text grows at little cost.
  std::uint64_t check_point = std::uint64_t{64} << 10;
  // The text length by which the document is counted, whatever the count
  // costs: the most a broad document writes before it may be refused.
  std::uint64_t count_by = std::uint64_t{64} << 20;
  // How many copies of the whole text the caller will hold at once.
  std::uint64_t copies = 2;
  // The most steps a count takes before it gives up, at any text length
  // (count_by included): any number by default. Lowered by tests, so that a
  // count gives up at each of its steps in turn.
  std::uint64_t count_steps_at_most = UINT64_MAX;
  // The memory available now; nullopt when unknown, and then nothing is
  // refused.
  std::function<std::optional<std::uint64_t>()> available = memory_available;
};

// The indented document, as write_node_document writes it, for trees whose
// text may not fit in memory. A text shorter than `check_point` is not
// counted. Past it, the document's exact size is counted (the text before
// the node being written plus a SizeCounter walk from that node on;
// indentation is added per line in one step), at the latest by `count_by`,
// and refused with that size when `copies` times it is more than the memory
// available; otherwise the text is given room for all of it and written on.
Expected<json::TextBuffer, DocumentTooLarge> write_indented_document_within(
    std::span<const Node> nodes, const MemoryBudget& budget = {});

// Appends the compact document to `out` (the request body's "graph_nodes").
void append_node_document(std::span<const Node> nodes, std::string& out);

}  // namespace orvik
