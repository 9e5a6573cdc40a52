#include "orvik/json/text_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "orvik/json/retained_block.hpp"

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
      RetainedBlock::release();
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

// A full buffer grows to twice its room (the first block to 256 bytes), up
// to kLargestHeapBlock while the text fits there, and past it as far as the
// text needs: appending byte by byte grows a text of n bytes in about
// log2(n) steps, each copying at most the text so far.
TEST(TextBuffer, GrowsByDoublingBoundedByTheLargestHeapBlock) {
  constexpr std::size_t kLargest = TextBuffer::kLargestHeapBlock;
  RetainedBlock::release();
  TextBuffer buffer;
  buffer += 'x';
  EXPECT_EQ(buffer.room(), 256u);
  std::size_t growths = 0;
  while (buffer.room() < kLargest) {
    const std::size_t before = buffer.room();
    buffer.append(before - buffer.size(), 'x');
    buffer += 'y';
    ++growths;
    ASSERT_EQ(buffer.room(), std::min(2 * before, kLargest)) << before;
    EXPECT_EQ(buffer.view().substr(before - 1, 2), "xy");
  }
  EXPECT_EQ(growths, 17u);  // 256 B to 32 MiB, the last step bounded
  EXPECT_LE(buffer.capacity(), kLargest);
  // A full block of the largest size grows past it: twice again.
  buffer.append(buffer.room() - buffer.size(), 'x');
  buffer += 'z';
  EXPECT_EQ(buffer.room(), 2 * kLargest);
  EXPECT_EQ(buffer.view().back(), 'z');
  EXPECT_EQ(buffer.size(), kLargest + 1);
}

// A size that wraps around std::size_t is refused before anything is
// written: the text and its block stay as they were.
TEST(TextBuffer, AnAppendWhoseSizeWrapsAroundIsRefused) {
  TextBuffer buffer;
  buffer.append(100, 'a');
  const char* block = buffer.data();
  const std::size_t room = buffer.room();
  for (std::size_t count : {SIZE_MAX, SIZE_MAX - 99, SIZE_MAX - 50}) {
    EXPECT_THROW(buffer.append(count, 'b'), std::bad_alloc) << count;
    EXPECT_THROW(buffer.append("b", count), std::bad_alloc) << count;
  }
  EXPECT_EQ(buffer.data(), block);
  EXPECT_EQ(buffer.room(), room);
  EXPECT_EQ(buffer.view(), std::string(100, 'a'));
}

// A freed block of exactly kLargestHeapBlock (the half again of a text of
// 22 MiB, bounded there) raised the allocator's threshold to it: a text as
// long afterwards gets a block of just its room.
TEST(TextBuffer, AFreedBlockOfTheLargestHeapSizeIsRemembered) {
  constexpr std::size_t kLength = 22 * kMiB;
  TextBuffer::forget_largest_block();
  {
    TextBuffer first;
    first.append(kLength, 'x');
    ASSERT_EQ(first.room(), kLength);
    ASSERT_EQ(first.capacity(), TextBuffer::kLargestHeapBlock);
  }
  TextBuffer again;
  again.append(kLength, 'x');
  EXPECT_EQ(again.room(), kLength);
  EXPECT_EQ(again.capacity(), kLength);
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
