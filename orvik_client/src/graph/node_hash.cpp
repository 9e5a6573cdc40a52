#include "orvik/graph/node_hash.hpp"

#include <bit>

#include "orvik/graph/node_writer.hpp"
#include "orvik/json/writer.hpp"

namespace orvik {
namespace {

// Takes the plain JSON structure the writers write, token by token, into a
// StableHash: each token kind is a byte of its own, so that structure and
// scalars never read alike.
class ContentHasher final : public json::JsonShapes<ContentHasher> {
 public:
  void null() override { tag('n'); }
  void boolean(bool b) override { tag(b ? 't' : 'f'); }
  void i64(std::int64_t i) override { tag('i').add(static_cast<std::uint64_t>(i)); }
  void u64(std::uint64_t u) override { tag('u').add(u); }
  void f64(double d) override { tag('d').add(std::bit_cast<std::uint64_t>(d)); }
  void string(std::string_view s) override { tag('s').add(s); }
  void key(std::string_view name) override { tag('k').add(name); }
  void begin_object() { tag('{'); }
  void end_object() { tag('}'); }
  void begin_array() { tag('['); }
  void end_array() { tag(']'); }

  std::uint64_t value() const { return hash_.value(); }

 private:
  StableHash& tag(char kind) { return hash_.step(static_cast<unsigned char>(kind)); }

  StableHash hash_;
};

}  // namespace

std::uint64_t content_hash(const Node& node) {
  ContentHasher hasher;
  serialize(node.spec, hasher);
  if (node.metadata) {
    serialize(*node.metadata, hasher);
  } else {
    hasher.null();
  }
  return hasher.value();
}

}  // namespace orvik
