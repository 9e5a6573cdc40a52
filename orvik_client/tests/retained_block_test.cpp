#include "orvik/json/retained_block.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "orvik/json/text_buffer.hpp"

namespace orvik::json {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kLarge = TextBuffer::kLargestHeapBlock + 8 * kMiB;

// The size that the line `field` (e.g. "LazyFree:") of the /proc file at
// `path` gives in KiB, in bytes; nullopt where the kernel does not say.
std::optional<std::uint64_t> proc_bytes(const char* path, std::string_view field) {
  std::ifstream file(path);
  std::string word;
  while (file >> word) {
    if (word == field) {
      std::uint64_t kib = 0;
      file >> kib;
      return kib * 1024;
    }
  }
  return std::nullopt;
}

// The process's pages lazily freed.
std::optional<std::uint64_t> pages_lazily_freed() {
  return proc_bytes("/proc/self/smaps_rollup", "LazyFree:");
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

// Whether `done()` holds, looked at every 10 ms for up to a minute (a bound
// on a hang, no measure).
template <class Done>
bool wait_for(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// No block kept before or after, and none lazily freed behind a test's back
// unless it asks.
class RetainedBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RetainedBlock::release();
    RetainedBlock::set_idle_time(std::chrono::hours(1));
    RetainedBlock::set_give_back_time(std::chrono::hours(1));
  }
  void TearDown() override {
    RetainedBlock::set_idle_time(RetainedBlock::kIdleTime);
    RetainedBlock::set_give_back_time(RetainedBlock::kGiveBackTime);
    RetainedBlock::release();
  }
};

// A large text's block is kept when the text is freed, its pages as they
// are until they are lazily freed, and the next large text is written into
// it either way, the text so far brought along; a smaller kept block grows.
// A text that fits in the heap neither takes nor keeps one.
TEST_F(RetainedBlockTest, ALargeTextsBlockIsKeptForTheNext) {
  std::size_t kept = 0;
  {
    TextBuffer first = text_of(kLarge, 'a', kLarge);
    EXPECT_FALSE(first.reused());
    kept = first.capacity();
    first = TextBuffer();
    EXPECT_EQ(RetainedBlock::capacity(), kept);
    EXPECT_FALSE(RetainedBlock::lazily_freed());
    const std::optional<std::uint64_t> before = pages_lazily_freed();
    RetainedBlock::free_lazily();
    EXPECT_TRUE(RetainedBlock::lazily_freed());
    EXPECT_EQ(RetainedBlock::capacity(), kept);
    const std::optional<std::uint64_t> after = pages_lazily_freed();
    // The kernel marks the last few pages lazily freed per processor in
    // batches, a few dozen at most.
    if (before && after) {
      EXPECT_GE(*after, *before + kLarge - kMiB);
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
TEST_F(RetainedBlockTest, OnlyBlocksUpToTheCapAreKept) {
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
TEST_F(RetainedBlockTest, ConcurrentWritersNeverShareABlock) {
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
}

// Once no block has been kept for the idle time, a thread of the module's
// own lazily frees the block's pages and keeps it (looking every tenth of
// a second).
TEST_F(RetainedBlockTest, AnIdleBlockIsLazilyFreedByAThreadOfItsOwn) {
  RetainedBlock::set_idle_time(std::chrono::milliseconds(0));
  // The slot is empty while the thread lazily frees the block's pages: its
  // size is looked at after.
  const std::size_t kept = text_of(kLarge, 'a', kLarge).capacity();
  EXPECT_TRUE(wait_for([] { return RetainedBlock::lazily_freed(); }));
  EXPECT_EQ(RetainedBlock::capacity(), kept);
}

// The process's anonymous resident memory.
std::optional<std::uint64_t> anonymous_resident() {
  return proc_bytes("/proc/self/status", "RssAnon:");
}

// Whether memory freed leaves the process's resident memory: not where
// AddressSanitizer keeps it in its quarantine.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryLeaves = false;
#else
constexpr bool kFreedMemoryLeaves = true;
#endif

// Pages lazily freed still count as resident: once no block has been kept
// for the longer idle time, the thread frees the block, and the process is
// back at the resident memory it had before the text.
TEST_F(RetainedBlockTest, AnIdleBlockGoesBackToTheSystemLater) {
  const std::optional<std::uint64_t> before = anonymous_resident();
  RetainedBlock::set_idle_time(std::chrono::milliseconds(0));
  RetainedBlock::set_give_back_time(std::chrono::hours(1));
  const std::size_t kept = text_of(kLarge, 'a', kLarge).capacity();
  ASSERT_TRUE(wait_for([] { return RetainedBlock::lazily_freed(); }));
  EXPECT_EQ(RetainedBlock::capacity(), kept);

  RetainedBlock::set_give_back_time(std::chrono::milliseconds(200));
  EXPECT_TRUE(wait_for([] { return RetainedBlock::capacity() == 0; }));
  if (kFreedMemoryLeaves && before) {
    EXPECT_TRUE(wait_for([&] { return *anonymous_resident() < *before + kLarge / 4; }))
        << *anonymous_resident() - *before << " bytes more than before the text";
  }

  // The next text finds no block and keeps its own, which goes back too.
  RetainedBlock::set_give_back_time(std::chrono::hours(1));
  TextBuffer next = text_of(kLarge, 'b', kLarge);
  EXPECT_FALSE(next.reused());
  next = TextBuffer();
  EXPECT_GT(RetainedBlock::capacity(), 0u);
  RetainedBlock::set_give_back_time(std::chrono::milliseconds(0));
  EXPECT_TRUE(wait_for([] { return RetainedBlock::capacity() == 0; }));
}

// Whether a thread of this process bears the name the kept block's thread
// gives itself as it starts.
bool idle_thread_named() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "orvik-text-idle") return true;
  }
  return false;
}

// A child forked while the parent keeps a block whose pages are not yet
// lazily freed frees its copy at once: no thread of its own would lazily
// free it. The parent keeps its block.
TEST_F(RetainedBlockTest, AForkedChildFreesTheBlockItInherited) {
  { text_of(kLarge, 'a', kLarge); }
  const std::size_t kept = RetainedBlock::capacity();
  ASSERT_GT(kept, 0u);
  // The fork waits for the kept block's thread to have started: a thread
  // starting under AddressSanitizer allocates, and a child forked while it
  // holds the sanitizer allocator's lock would wait for it in its free for
  // ever (glibc's malloc takes its own locks around a fork).
  wait_for(idle_thread_named);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(RetainedBlock::capacity() == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(RetainedBlock::capacity(), kept);
}

}  // namespace
}  // namespace orvik::json
