/*
 * Holds the shared, reference-counted text storage behind name types, and reads those names from
 * JSON strings.
 */
#include "orvik/value/names.hpp"

#include <cstring>
#include <new>

namespace orvik {
namespace detail {

SharedText::SharedText(std::string_view text) {
  // Empty text returns without allocating, leaving rep_ as initialised.
  if (text.empty()) return;
  // One allocation holds the Rep header followed directly by the characters; the count starts at 1
  // and the cached hash at 0.
  void* memory = ::operator new(sizeof(Rep) + text.size());
  rep_ = ::new (memory) Rep{{1}, text.size(), {0}};
  std::memcpy(rep_->data(), text.data(), text.size());
}

std::size_t SharedText::work_out_hash() const noexcept {
  // Text with no storage hashes as the empty view.
  if (rep_ == nullptr) return std::hash<std::string_view>()(std::string_view());
  // Threads that race here store the same value.
  std::size_t known = std::hash<std::string_view>()(view());
  rep_->hash.store(known, std::memory_order_relaxed);
  return known;
}

void SharedText::release() noexcept {
  // The last owner must see every write of the others before it frees.
  if (rep_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->~Rep();
    ::operator delete(static_cast<void*>(rep_));
  }
}

}  // namespace detail
}  // namespace orvik

namespace orvik::json {
namespace {

template <class Name>
Expected<Name, Error> read_name(Value&& value) {
  // Any non-string value, such as a number, fails with an invalid-type error.
  if (value.is_string()) return Name(std::string_view(value.as_string()));
  return Unexpected(invalid_type(value, "a string"));
}

}  // namespace

template <>
Expected<NodeName, Error> deserialize<NodeName>(Value&& value) {
  return read_name<NodeName>(std::move(value));
}
template <>
Expected<ColumnName, Error> deserialize<ColumnName>(Value&& value) {
  return read_name<ColumnName>(std::move(value));
}
template <>
Expected<DataViewName, Error> deserialize<DataViewName>(Value&& value) {
  return read_name<DataViewName>(std::move(value));
}
template <>
Expected<BranchId, Error> deserialize<BranchId>(Value&& value) {
  return read_name<BranchId>(std::move(value));
}

}  // namespace orvik::json
