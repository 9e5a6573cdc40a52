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

// When write_indented_document_within looks at memory, and what it compares.
struct MemoryBudget {
  // The text length at which the document's size is counted and memory
  // read (a refusal writes this much first); a shorter text is never
  // counted. Up to here the text is written into room given in one step,
  // and a count would cost more than it spares: about a third of the
  // writing of a broad document such as 1,000 mixed operations (1.5 MiB).
  // Past it, the count lets the text move once into a buffer of its size
  // instead of doubling into fresh pages, which took 1.5 to 1.7 times as
  // long from 4 MiB up.
  std::uint64_t check_point = std::uint64_t{2} << 20;
  // How many copies of the whole text the caller will hold at once.
  std::uint64_t copies = 2;
  // The memory available now; nullopt when unknown, and then nothing is
  // refused.
  std::function<std::optional<std::uint64_t>()> available = memory_available;
};

// The indented document, as write_node_document writes it, for trees whose
// text may not fit in memory. A text shorter than `check_point` is not
// counted; once past 64 KiB it is given room up to the check point in one
// step, instead of doubling on the way. Once it passes the check point,
// the document's exact size is counted (the text so far plus a SizeCounter
// walk over the nodes from the one being written on; indentation is added
// per line in one step, so a deep tree counts as fast as a broad one) and
// refused with that size when `copies` times it is more than the memory
// available; otherwise the text is written on, moved once into a buffer of
// exactly that size if it would not fit where it is.
Expected<std::string, DocumentTooLarge> write_indented_document_within(
    std::span<const Node> nodes, const MemoryBudget& budget = {});

// Appends the compact document to `out` (the request body's "graph_nodes").
void append_node_document(std::span<const Node> nodes, std::string& out);

}  // namespace orvik
