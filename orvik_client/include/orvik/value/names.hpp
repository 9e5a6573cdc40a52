#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvik/json/read.hpp"
#include "orvik/json/serializer.hpp"
#include "orvik/support/error.hpp"

namespace orvik {

namespace detail {

// An immutable text shared by an atomic reference count: copying costs one
// atomic increment and never copies the characters, and a text may be read
// from several threads at once. The empty text owns no buffer.
class SharedText {
 public:
  SharedText() noexcept = default;
  explicit SharedText(std::string_view text);
  SharedText(const SharedText& other) noexcept : rep_(other.rep_) {
    if (rep_ != nullptr) rep_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
  SharedText& operator=(SharedText other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~SharedText() {
    if (rep_ != nullptr) release();
  }

  std::string_view view() const noexcept {
    return rep_ == nullptr ? std::string_view() : std::string_view(rep_->data(), rep_->size);
  }
  // The hash of the text (std::hash of its view), worked out once per
  // buffer: a name is looked up in maps many times, by all of its copies.
  std::size_t hash() const noexcept {
    if (rep_ != nullptr) {
      std::size_t known = rep_->hash.load(std::memory_order_relaxed);
      if (known != 0) return known;
    }
    return work_out_hash();
  }
  // Whether both hold the very same buffer.
  bool shares_buffer_with(const SharedText& other) const noexcept { return rep_ == other.rep_; }

 private:
  struct Rep {
    std::atomic<std::size_t> count;
    std::size_t size;
    // 0 until first asked (a text whose hash is 0 works it out each time).
    mutable std::atomic<std::size_t> hash;
    // The characters follow the header in the same allocation.
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  };
  void release() noexcept;
  // Works the hash out, and keeps it in the buffer.
  std::size_t work_out_hash() const noexcept;

  Rep* rep_ = nullptr;
};

}  // namespace detail

struct NodeNameTag;
struct ColumnNameTag;
struct DataViewNameTag;
struct BranchIdTag;

// The four identifier types share one representation but are distinct
// types: a name of one kind never stands where another is expected without
// an explicit conversion. Any text is a valid name, the empty one included.
// Equality and ordering are byte-wise over the UTF-8 text (a prefix orders
// first); the hash depends on the text alone.
template <class Tag>
class BasicName {
 public:
  BasicName() noexcept = default;
  // Takes the characters of `text`; the string's own buffer is released.
  explicit BasicName(std::string&& text) : text_(std::string_view(text)) {
    std::string().swap(text);
  }
  explicit BasicName(const std::string& text) : text_(std::string_view(text)) {}
  explicit BasicName(std::string_view text) : text_(text) {}
  explicit BasicName(const char* text) : text_(std::string_view(text)) {}

  // A column name sharing a node name's text (no copy of the characters).
  template <class OtherTag>
  requires(std::is_same_v<Tag, ColumnNameTag>&& std::is_same_v<
           OtherTag, NodeNameTag>) explicit BasicName(const BasicName<OtherTag>& node) noexcept
      : text_(node.shared_text()) {}

  std::string_view view() const noexcept { return text_.view(); }
  // An owned copy of the text.
  std::string str() const { return std::string(text_.view()); }
  const char* data() const noexcept { return text_.view().data(); }
  std::size_t size() const noexcept { return text_.view().size(); }
  bool empty() const noexcept { return text_.view().empty(); }

  const detail::SharedText& shared_text() const noexcept { return text_; }

  // Copies share their text, so most equal names are one buffer.
  friend bool operator==(const BasicName& a, const BasicName& b) noexcept {
    return a.text_.shares_buffer_with(b.text_) || a.view() == b.view();
  }
  // std::string_view compares through char_traits<char>, which orders bytes
  // as unsigned values: the byte order of UTF-8 texts.
  friend std::strong_ordering operator<=>(const BasicName& a, const BasicName& b) noexcept {
    int c = a.view().compare(b.view());
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }

 private:
  detail::SharedText text_;
};

using NodeName = BasicName<NodeNameTag>;
using ColumnName = BasicName<ColumnNameTag>;
using DataViewName = BasicName<DataViewNameTag>;
using BranchId = BasicName<BranchIdTag>;

// Displays the bare text, without quotation marks.
template <class Tag>
std::ostream& operator<<(std::ostream& out, const BasicName<Tag>& name) {
  return out.write(name.data(), static_cast<std::streamsize>(name.size()));
}

// One JSON string holding the text.
template <class Tag>
void serialize(const BasicName<Tag>& name, json::Serializer& out) {
  out.string(name.view());
}

}  // namespace orvik

namespace orvik::json {

// A JSON string, any text; anything else fails with
// "invalid type: {}, expected a string".
template <>
Expected<NodeName, Error> deserialize<NodeName>(Value&& value);
template <>
Expected<ColumnName, Error> deserialize<ColumnName>(Value&& value);
template <>
Expected<DataViewName, Error> deserialize<DataViewName>(Value&& value);
template <>
Expected<BranchId, Error> deserialize<BranchId>(Value&& value);

}  // namespace orvik::json

template <class Tag>
struct std::hash<orvik::BasicName<Tag>> {
  std::size_t operator()(const orvik::BasicName<Tag>& name) const noexcept {
    return name.shared_text().hash();
  }
};
