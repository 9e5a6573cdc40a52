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
// (A count that gives up ends inside SizeCounter::count_within.)
struct Refusal {
  DocumentTooLarge error;
};

// A count at a check point gives up once it has taken more than one step
// per this many bytes of the text it counts past the place written...
constexpr std::uint64_t kBytesPerCountStep = 128;
// ...or, over the part of the node being written that is written already,
// more than one step per this many bytes of the whole text written.
constexpr std::uint64_t kWrittenBytesPerSkippedStep = 64;
// A count that gave up is tried again once the text is this many times as
// long as it was, at the latest at MemoryBudget::count_by.
constexpr std::uint64_t kCheckPointGrowth = 64;
// After a count gave up, a text gets room up to just past the next check
// point in one step instead of doubling (and copying itself) on the way,
// if that point is no further than kMostRoom.
constexpr std::uint64_t kRoomPastCheckPoint = std::uint64_t{64} << 10;
constexpr std::uint64_t kMostRoom = std::uint64_t{16} << 20;

}  // namespace

Expected<json::TextBuffer, DocumentTooLarge> write_indented_document_within(
    std::span<const Node> nodes, const MemoryBudget& budget) {
  json::TextBuffer text;
  json::TextBufferWriter writer(text, json::Layout::Indented);
  // The node being written and the text's length before it: at the check
  // point only the rest is counted, from that node on.
  std::size_t current = 0;
  std::uint64_t written_before = 0;
  auto reached = [&](std::size_t written) -> std::size_t {
    std::optional<json::SizeCounter::Pace> pace;
    if (written < budget.count_by) {
      pace = json::SizeCounter::Pace{written - written_before,
                                     written / kWrittenBytesPerSkippedStep, kBytesPerCountStep};
    }
    const std::optional<std::uint64_t> rest = json::SizeCounter::count_within(
        json::Layout::Indented, pace, budget.count_steps_at_most, [&](json::SizeCounter& counter) {
          counter.resume_array(current > 0);
          for (std::size_t i = current; i < nodes.size(); ++i) serialize(nodes[i], counter);
          counter.end_list();
        });
    if (!rest) {
      const std::uint64_t next =
          std::min(budget.count_by, std::max<std::uint64_t>(written, 1) * kCheckPointGrowth);
      if (next <= kMostRoom) text.reserve(next + kRoomPastCheckPoint);
      return next;
    }
    std::uint64_t size = 0;
    if (__builtin_add_overflow(written_before, *rest, &size)) size = UINT64_MAX;
    const std::optional<std::uint64_t> available = budget.available();
    std::uint64_t need = 0;
    if (available && (__builtin_mul_overflow(size, budget.copies, &need) || need > *available)) {
      throw Refusal{{size, *available}};
    }
    text.reserve(size);
    return SIZE_MAX;
  };
  // As serialize_nodes, noting where each node starts. Every call on the
  // writer is inside the `try`, so that a refusal at any check point ends
  // here.
  try {
    writer.begin_list(nodes.size());
    writer.set_check_point(std::min(budget.check_point, budget.count_by), std::move(reached));
    for (; current < nodes.size(); ++current) {
      written_before = text.size();
      serialize(nodes[current], writer);
    }
    writer.end_list();
  } catch (const Refusal& refusal) {
    return Unexpected(refusal.error);
  }
  return text;
}

void append_node_document(std::span<const Node> nodes, std::string& out) {
  json::JsonWriter writer(out, json::Layout::Compact);
  serialize_nodes(nodes, writer);
}

}  // namespace orvik
