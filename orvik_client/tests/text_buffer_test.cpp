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
// only once a block with room for half the text again (and at most
// kLargestHeapBlock) was freed: a text that fits in one gets one, whichever
// way it grew to its length; after it is freed, a text as long gets blocks
// of just its room, and a longer one gets the half again.
TEST(TextBuffer, FirstBlocksKeepHalfTheTextAgainUpToTheLargestHeapBlock) {
  constexpr std::size_t kLargest = TextBuffer::kLargestHeapBlock;
  const auto write = [](std::size_t length, std::size_t piece) {
    TextBuffer buffer;
    for (std::size_t left = length; left > 0; left -= std::min(left, piece)) {
      buffer.append(std::min(left, piece), 'x');
    }
    return buffer;
  };
  for (std::size_t length :
       {std::size_t{1000}, kMiB + 1, 16 * kMiB + 1, 21 * kMiB, kLargest, kLargest + 1, 40 * kMiB}) {
    SCOPED_TRACE(length);
    for (std::size_t piece : {std::size_t{4096}, length}) {
      TextBuffer::forget_largest_block();
      {
        const TextBuffer first = write(length, piece);
        ASSERT_EQ(first.size(), length);
        if (length <= kLargest) {
          EXPECT_LE(first.capacity(), kLargest);
          EXPECT_GE(first.capacity(), std::min(length + length / 2, kLargest));
        } else {
          EXPECT_GE(first.capacity(), length);
        }
        // Not freed yet: a second text gets the half again too.
        const TextBuffer meanwhile = write(length, piece);
        EXPECT_EQ(meanwhile.capacity(), first.capacity());
      }
      const TextBuffer again = write(length, piece);
      EXPECT_GE(again.room(), length);
      if (length <= kLargest) {
        EXPECT_EQ(again.capacity(), again.room());
      }
      if (4 * length <= kLargest) {
        const TextBuffer longer = write(2 * length, piece);
        EXPECT_GT(longer.capacity(), longer.room());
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
