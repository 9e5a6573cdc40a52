#include "orvik/json/retained_block.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "orvik/json/text_buffer.hpp"

namespace orvik::json {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kLarge = TextBuffer::kLargestHeapBlock + 8 * kMiB;

// The process's pages lazily freed, in bytes (LazyFree of
// /proc/self/smaps_rollup); nullopt where the kernel does not say.
std::optional<std::uint64_t> lazily_freed() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string word;
  while (rollup >> word) {
    if (word == "LazyFree:") {
      std::uint64_t kib = 0;
      rollup >> kib;
      return kib * 1024;
    }
  }
  return std::nullopt;
}

// A text of `length` bytes of `letter`, in a block given room for `room`
// once `before` bytes are written (as the document writer gives a counted
// text its room).
TextBuffer text_of(std::size_t length, char letter, std::size_t room, std::size_t before = 0) {
  TextBuffer text;
  text.append(before, letter);
  text.reserve(room);
  text.append(length - before, letter);
  return text;
}

// A large text's block is kept when the text is freed, its written pages
// lazily freed, and the next large text is written into it, the text so far
// brought along; a smaller kept block grows. A text that fits in the heap
// neither takes nor keeps one.
TEST(RetainedBlock, ALargeTextsBlockIsKeptForTheNext) {
  RetainedBlock::release();
  std::size_t kept = 0;
  {
    const std::optional<std::uint64_t> lazy_before = lazily_freed();
    TextBuffer first = text_of(kLarge, 'a', kLarge);
    EXPECT_FALSE(first.reused());
    kept = first.capacity();
    first = TextBuffer();
    EXPECT_EQ(RetainedBlock::capacity(), kept);
    const std::optional<std::uint64_t> lazy_after = lazily_freed();
    // The kernel marks the last few pages lazily freed per processor in
    // batches, a few dozen at most.
    if (lazy_before && lazy_after) {
      EXPECT_GE(*lazy_after, *lazy_before + kLarge - kMiB);
    }
  }
  {
    const TextBuffer small = text_of(kMiB, 'b', 2 * kMiB);
    EXPECT_FALSE(small.reused());
  }
  EXPECT_EQ(RetainedBlock::capacity(), kept);

  // Each text of a letter of its own, so that one written over another's
  // shows.
  struct Case {
    const char* what;
    char letter;
    std::size_t room;
    std::size_t before;
  };
  for (const Case& c :
       {Case{"as large, from the start", 'c', kLarge, 0},
        Case{"smaller, after 3 MiB", 'd', kLarge - 4 * kMiB, 3 * kMiB},
        Case{"larger: the kept block grows", 'e', 2 * kLarge, kMiB},
        // Grown by appending: the text's heap block is full.
        Case{"grown past the heap's block", 'f', 0, TextBuffer::kLargestHeapBlock}}) {
    SCOPED_TRACE(c.what);
    const std::size_t length = std::max(c.room, c.before + kMiB);
    TextBuffer text = text_of(length, c.letter, c.room, c.before);
    EXPECT_TRUE(text.reused());
    EXPECT_GE(text.capacity(), std::max(kept, length));
    EXPECT_EQ(RetainedBlock::capacity(), 0u);
    EXPECT_TRUE(text.view() == std::string(length, c.letter));
    kept = text.capacity();
  }
  EXPECT_EQ(RetainedBlock::capacity(), kept);
  RetainedBlock::release();
  EXPECT_EQ(RetainedBlock::capacity(), 0u);
}

// A block of the cap's size is kept; grown past it, or made past it, it is
// freed instead.
TEST(RetainedBlock, OnlyBlocksUpToTheCapAreKept) {
  RetainedBlock::release();
  const auto written = [](std::size_t room) {
    TextBuffer text;
    text.append(kMiB, 'a');
    text.reserve(room);
    text.append(kMiB, 'b');
    return text;
  };
  {
    const TextBuffer at_cap = written(RetainedBlock::kMostRetained);
    EXPECT_FALSE(at_cap.reused());
    EXPECT_EQ(at_cap.capacity(), RetainedBlock::kMostRetained);
  }
  EXPECT_EQ(RetainedBlock::capacity(), RetainedBlock::kMostRetained);
  for (const bool reused : {true, false}) {
    const TextBuffer past_cap = written(RetainedBlock::kMostRetained + 1);
    EXPECT_EQ(past_cap.reused(), reused);
    EXPECT_EQ(RetainedBlock::capacity(), 0u);
  }
  EXPECT_EQ(RetainedBlock::capacity(), 0u);
}

// Two threads writing large texts at once write into two blocks: the one
// kept goes to one of them, the other gets a fresh one. Both are alive
// together until each has checked its text, so neither wrote into the
// other's. When both are done one block stays, and a third thread takes it:
// it belongs to no thread. (Under LeakSanitizer, a block dropped on the way
// shows as a leak.)
TEST(RetainedBlock, ConcurrentWritersNeverShareABlock) {
  RetainedBlock::release();
  { text_of(kLarge, 'x', kLarge); }
  ASSERT_GT(RetainedBlock::capacity(), 0u);
  std::barrier both(2);
  struct Seen {
    const char* block = nullptr;
    bool reused = false;
    bool intact = false;
  };
  Seen seen[2];
  const auto write = [&](int i) {
    const char letter = static_cast<char>('a' + i);
    TextBuffer text = text_of(kLarge, letter, kLarge);
    both.arrive_and_wait();
    seen[i] = {text.data(), text.reused(), text.view() == std::string(kLarge, letter)};
    both.arrive_and_wait();
  };
  std::thread first(write, 0);
  std::thread second(write, 1);
  first.join();
  second.join();
  EXPECT_NE(seen[0].block, seen[1].block);
  EXPECT_TRUE(seen[0].intact);
  EXPECT_TRUE(seen[1].intact);
  EXPECT_EQ(seen[0].reused + seen[1].reused, 1);
  ASSERT_GT(RetainedBlock::capacity(), 0u);
  bool reused = false;
  std::thread([&] { reused = text_of(kLarge, 'z', kLarge).reused(); }).join();
  EXPECT_TRUE(reused);
  RetainedBlock::release();
}

}  // namespace
}  // namespace orvik::json
