#include "orvik/json/text_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace orvik::json {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Appends of every kind, empty ones on an empty buffer among them, across
// several growths: the text is what a std::string gets from the same calls.
TEST(TextBuffer, AppendsAsAStringDoes) {
  TextBuffer buffer;
  std::string expected;
  buffer.append("", 0);
  buffer.append(0, ' ');
  EXPECT_EQ(buffer.view(), "");
  for (std::size_t i = 0; i < 2000; ++i) {
    const std::string piece(i % 97, static_cast<char>('a' + i % 26));
    buffer.append(piece.data(), piece.size());
    expected += piece;
    buffer.append(i % 13, ' ');
    expected.append(i % 13, ' ');
    buffer += ',';
    expected += ',';
  }
  EXPECT_EQ(buffer.view(), expected);
  EXPECT_GE(buffer.capacity(), buffer.room());
  EXPECT_GE(buffer.room(), buffer.size());

  TextBuffer moved(std::move(buffer));
  EXPECT_EQ(moved.view(), expected);
  EXPECT_EQ(buffer.size(), 0u);
  buffer = std::move(moved);
  buffer += '!';
  EXPECT_EQ(buffer.view(), expected + "!");
}

// The allocator's heap keeps a text's block and its copy for the next call
// only while the block has room for half the text again, and a block of at
// most kLargestHeapBlock: a text that fits in one gets one, whichever way it
// grew to its length.
TEST(TextBuffer, BlocksKeepHalfTheTextAgainUpToTheLargestHeapBlock) {
  constexpr std::size_t kLargest = TextBuffer::kLargestHeapBlock;
  for (std::size_t length :
       {std::size_t{1000}, kMiB + 1, 16 * kMiB + 1, 21 * kMiB, kLargest, kLargest + 1, 40 * kMiB}) {
    SCOPED_TRACE(length);
    for (std::size_t piece : {std::size_t{4096}, length}) {
      TextBuffer buffer;
      for (std::size_t left = length; left > 0; left -= std::min(left, piece)) {
        buffer.append(std::min(left, piece), 'x');
      }
      ASSERT_EQ(buffer.size(), length);
      if (length <= kLargest) {
        EXPECT_LE(buffer.capacity(), kLargest);
        EXPECT_GE(buffer.capacity(), std::min(length + length / 2, kLargest));
      } else {
        EXPECT_GE(buffer.capacity(), length);
      }
    }
  }
}

// Reserved room is written into without the block moving: a counted text is
// not copied again.
TEST(TextBuffer, ReservedRoomIsFilledInPlace) {
  for (std::size_t room : {std::size_t{100}, 3 * kMiB, 40 * kMiB}) {
    TextBuffer buffer;
    buffer.append(10, 'a');
    buffer.reserve(room);
    const char* block = buffer.data();
    EXPECT_GE(buffer.room(), room);
    while (buffer.size() < room)
      buffer.append(std::min<std::size_t>(room - buffer.size(), 4096), 'b');
    EXPECT_EQ(buffer.data(), block) << room;
    EXPECT_EQ(buffer.view().substr(0, 11), "aaaaaaaaaab");
  }
}

}  // namespace
}  // namespace orvik::json
