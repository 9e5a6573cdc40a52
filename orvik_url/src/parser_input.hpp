#pragma once

#include <cstddef>
#include <string_view>

namespace orvik::url::detail {

// What the parser reads of an input: leading and trailing C0 controls and
// spaces go, and so does every tab and newline inside. Calls `take(i)` for
// the index of each byte kept, in order; the password mask reads the same
// bytes, so the two never disagree about a URL's parts.
template <class Take>
void for_each_kept_byte(std::string_view input, Take&& take) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') take(i);
  }
}

}  // namespace orvik::url::detail
