#include <orvik/vedovoda/credentials_writer.hpp>
#include <orvik/vedovoda/store.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "orvik/test_support/deep_input.hpp"
#include "store_files.hpp"

namespace orvik::vedovoda {
namespace {

using test_support::on_small_stack;
using test_support::repeated;
using testing::full_context;
using testing::legacy_two_contexts;
using testing::TempDir;
using testing::token_a;
using testing::token_b;
using testing::write_file;
namespace fs = std::filesystem;

// Threads are given stacks as small as 64 KiB (threading.stack_size);
// reading a file of the store through a 64 KiB buffer on the stack alone
// overflowed that.
constexpr std::size_t kStacks[] = {test_support::kTinyStack, std::size_t{128} << 10};

TEST(StoreOnSmallStacks, ConfigFilesReadAsOnAnyStack) {
  // As deep as the store's files may nest, under a key the record ignores.
  const std::string deepest = full_context + "x: " + repeated("[", 127) + repeated("]", 127) + "\n";
  for (const std::string* text : {&full_context, &deepest}) {
    TempDir dir;
    write_file(dir.path() / "config", *text);
    const auto expected = load_config_from(dir.path());
    ASSERT_TRUE(expected.has_value()) << expected.error().display();
    ASSERT_NE(expected->current(), nullptr);
    for (const std::size_t stack : kStacks) {
      const auto seen = on_small_stack([&] { return load_config_from(dir.path()); }, stack);
      ASSERT_TRUE(seen.has_value()) << stack << ": " << seen.error().display();
      EXPECT_EQ(*seen, *expected) << stack;
    }
  }
}

TEST(StoreOnSmallStacks, CredentialsReadAndWriteAsOnAnyStack) {
  for (const std::size_t stack : kStacks) {
    SCOPED_TRACE(stack);
    TempDir dir;
    write_file(dir.path() / "credentials" / "a", *write_credentials(token_a));
    auto seen = on_small_stack([&] { return load_credentials_from(dir.path(), "a"); }, stack);
    ASSERT_TRUE(seen.has_value()) << seen.error().display();
    EXPECT_EQ(*seen, token_a);
    // A refreshed token is saved on the thread that asked for it.
    const auto saved =
        on_small_stack([&] { return save_credentials_to(dir.path(), "a", token_b); }, stack);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    seen = load_credentials_from(dir.path(), "a");
    ASSERT_TRUE(seen.has_value()) << seen.error().display();
    EXPECT_EQ(*seen, token_b);
  }
}

// The older single file is read, and a file written for each context, on
// the thread of the first read.
TEST(StoreOnSmallStacks, TheOlderFileMigratesAsOnAnyStack) {
  for (const std::size_t stack : kStacks) {
    SCOPED_TRACE(stack);
    TempDir dir;
    write_file(dir.path() / "credentials", legacy_two_contexts);
    const auto seen = on_small_stack([&] { return load_credentials_from(dir.path(), "a"); }, stack);
    ASSERT_TRUE(seen.has_value()) << seen.error().display();
    EXPECT_EQ(*seen, token_a);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "credentials" / "b"));
  }
}

}  // namespace
}  // namespace orvik::vedovoda
