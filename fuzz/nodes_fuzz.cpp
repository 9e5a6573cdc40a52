// Reads any text as a node document. Whatever reads must write, in both
// layouts, a text that reads back and writes the very same bytes; the two
// layouts must differ in white space only. Failures must be reported, never
// crash, leak or touch memory they do not own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/graph/node_decoder.hpp"
#include "orvik/graph/node_writer.hpp"
#include "strip_layout.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  orvik::Expected<std::vector<orvik::Node>, orvik::Error> nodes = orvik::read_node_document(text);
  if (!nodes) {
    if (nodes.error().message.empty()) fail("empty failure text", text);
    return 0;
  }
  std::string compact;
  for (orvik::json::Layout layout : {orvik::json::Layout::Compact, orvik::json::Layout::Indented}) {
    std::string written = orvik::write_node_document(*nodes, layout);
    orvik::Expected<std::vector<orvik::Node>, orvik::Error> again =
        orvik::read_node_document(written);
    if (!again) fail(again.error().message.c_str(), written);
    if (orvik::write_node_document(*again, layout) != written) fail("written differently", written);
    if (layout == orvik::json::Layout::Compact) {
      compact = std::move(written);
    } else if (orvik::testing::strip_layout(written) != compact) {
      fail("layouts differ beyond white space", written);
    }
  }
  return 0;
}
