#pragma once

#include <string>
#include <string_view>

namespace orvik::url::detail {

// The percent-encode sets of the URL Standard, each a superset of the one
// before it in this list (fragment aside). Bytes above 0x7E are in all.
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
};

bool in_encode_set(unsigned char byte, EncodeSet set) noexcept;

// Appends `byte`, percent-encoded when it is in `set`.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// "%XY" with two hex digits becomes byte XY; any other "%" stays.
std::string percent_decode(std::string_view text);

}  // namespace orvik::url::detail
