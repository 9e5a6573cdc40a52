#include <orvik/vedovoda/credentials_writer.hpp>
#include <orvik/vedovoda/store.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "store_files.hpp"

namespace orvik::vedovoda {
namespace {

using testing::entries_of;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;

// A child process rewrites one credential file in a loop, two contents in
// turn, and is killed at random moments. After each kill the file holds one
// of the two contents whole, and whatever temporary file the kill left is
// never taken for a credential file.
TEST(CrashSafety, AKilledWriterLeavesTheOldOrTheNewFile) {
  TempDir dir;
  // Large enough that a kill often lands inside a write.
  const Credentials first{std::string(300'000, 'a'), "refresh", "2030-01-01T00:00:00+00:00"};
  const Credentials second{std::string(200'000, 'b'), std::nullopt, std::nullopt};
  const std::string first_text = *write_credentials(first);
  const std::string second_text = *write_credentials(second);
  ASSERT_TRUE(save_credentials_to(dir.path(), "dev", first).has_value());
  const auto file = dir.path() / "credentials" / "dev";

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  for (int round = 0; round < 60; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) {
        (void)save_credentials_to(dir.path(), "dev", i % 2 == 0 ? second : first);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string content = read_file(file);
    ASSERT_TRUE(content == first_text || content == second_text) << "round " << round;
    ASSERT_EQ(mode_of(file), 0600u);
    auto loaded = load_credentials_from(dir.path(), "dev");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    ASSERT_TRUE(*loaded == first || *loaded == second);

    for (const auto& name : entries_of(dir.path() / "credentials")) {
      if (name == "dev") continue;
      ASSERT_TRUE(name.starts_with(".tmp") && name.size() == 10) << name;
      ASSERT_EQ(mode_of(dir.path() / "credentials" / name) & 077u, 0u) << name;
      auto as_context = load_credentials_from(dir.path(), name);
      ASSERT_FALSE(as_context.has_value()) << name;
      EXPECT_TRUE(as_context.error().is<ConfigError::Message>());
    }
  }
  // Informative only: how many kills landed between creating and renaming.
  std::printf("temporary files left by 60 kills: %zu\n",
              entries_of(dir.path() / "credentials").size() - 1);
}

}  // namespace
}  // namespace orvik::vedovoda
