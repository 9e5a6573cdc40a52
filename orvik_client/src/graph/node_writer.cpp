#include "orvik/graph/node_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "orvik/json/writer.hpp"

namespace orvik {

void serialize(const GenericSpecBox& spec, json::Serializer& out) {
  const std::string_view type = spec->type_name();
  // The content's own member count is not known here; the writers use the
  // count only as a hint.
  out.begin_record(type, 1);
  out.field("type");
  out.string(type);
  spec->serialize_content(out);
  out.end_record();
}

void serialize(const NodeSpec& spec, json::Serializer& out) {
  std::visit([&](const auto& kind) { serialize(kind, out); }, spec);
}

void serialize(const Node& node, json::Serializer& out) {
  out.begin_record("Node", node.metadata ? 3 : 2);
  out.field("name");
  serialize(node.name, out);
  out.field("spec");
  serialize(node.spec, out);
  if (node.metadata) {
    out.field("metadata");
    serialize(*node.metadata, out);
  }
  out.end_record();
}

void serialize_nodes(std::span<const Node> nodes, json::Serializer& out) {
  out.begin_list(nodes.size());
  for (const Node& node : nodes) serialize(node, out);
  out.end_list();
}

std::string write_node_document(std::span<const Node> nodes, json::Layout layout) {
  std::string text;
  json::JsonWriter writer(text, layout);
  serialize_nodes(nodes, writer);
  return text;
}

std::uint64_t node_document_size(std::span<const Node> nodes, json::Layout layout) {
  json::SizeCounter counter(layout);
  serialize_nodes(nodes, counter);
  return counter.size();
}

namespace {

// Carries a refusal from the check point, deep in the recursive walk (and
// perhaps on one of with_stack's threads), up to
// write_indented_document_within, the one place that throws and catches it.
struct Refusal {
  DocumentTooLarge error;
};

// A text that passes kRoomAfter gets room up to just past the check point
// in one step, instead of doubling on the way there (each doubling copies
// the text again, into fresh pages; room not written to costs nothing).
// Shorter texts, most documents, grow as any string does. The room is no
// larger: a longer document moves at the check point into a buffer of its
// size, and a larger room, held meanwhile, can make the allocator give the
// next calls fresh pages instead of the memory it keeps.
constexpr std::size_t kRoomAfter = std::size_t{64} << 10;
// How far the room reaches past the check point: what is written before
// the next container opens and the check point is looked at.
constexpr std::uint64_t kRoomPastCheckPoint = std::uint64_t{64} << 10;
// The most room given, whatever the check point.
constexpr std::uint64_t kMostRoom = std::uint64_t{16} << 20;

// Moves `text` into a fresh buffer of `capacity` bytes (reserving on the
// grown string would round up to twice its capacity).
void move_into_buffer_of(std::string& text, std::size_t capacity) {
  std::string moved;
  moved.reserve(capacity);
  moved.append(text);
  text.swap(moved);
}

}  // namespace

Expected<std::string, DocumentTooLarge> write_indented_document_within(std::span<const Node> nodes,
                                                                       const MemoryBudget& budget) {
  std::string text;
  json::JsonWriter writer(text, json::Layout::Indented);
  // The node being written and the text's length before it: at the check
  // point only the rest is counted, from that node on.
  std::size_t current = 0;
  std::uint64_t written_before = 0;
  auto reached = [&](std::size_t written) -> std::size_t {
    if (written < budget.check_point) {
      // Past kRoomAfter: room, nothing counted.
      const std::uint64_t room = std::min(budget.check_point, kMostRoom) + kRoomPastCheckPoint;
      if (text.capacity() < room) move_into_buffer_of(text, room);
      return budget.check_point;
    }
    json::SizeCounter rest(json::Layout::Indented);
    rest.resume_array(current > 0);
    for (std::size_t i = current; i < nodes.size(); ++i) serialize(nodes[i], rest);
    rest.end_list();
    std::uint64_t size = 0;
    if (__builtin_add_overflow(written_before, rest.size(), &size)) size = UINT64_MAX;
    const std::optional<std::uint64_t> available = budget.available();
    std::uint64_t need = 0;
    if (available && (__builtin_mul_overflow(size, budget.copies, &need) || need > *available)) {
      throw Refusal{{size, *available}};
    }
    // A text that would still regrow moves once into a buffer of exactly its
    // size; one that has room already stays where it is.
    if (text.capacity() < size) move_into_buffer_of(text, size);
    return SIZE_MAX;
  };
  // As serialize_nodes, noting where each node starts.
  writer.begin_list(nodes.size());
  writer.set_check_point(std::min<std::uint64_t>(kRoomAfter, budget.check_point),
                         std::move(reached));
  try {
    for (; current < nodes.size(); ++current) {
      written_before = text.size();
      serialize(nodes[current], writer);
    }
  } catch (const Refusal& refusal) {
    return Unexpected(refusal.error);
  }
  writer.end_list();
  return text;
}

void append_node_document(std::span<const Node> nodes, std::string& out) {
  json::JsonWriter writer(out, json::Layout::Compact);
  serialize_nodes(nodes, writer);
}

}  // namespace orvik
