#include <orvik/vedovoda/context_read.hpp>
#include <orvik/vedovoda/store.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store_files.hpp"

namespace orvik::vedovoda {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The context "dev" on `server` with the token `token`, each file replaced
// whole as the tool replaces it.
void point(const fs::path& store, const std::string& server, const std::string& token) {
  ASSERT_TRUE(ensure_credentials_dir(store));
  ASSERT_TRUE(atomic_write(store / "config",
                           "currentContext: dev\ncontexts:\n  dev: {server: '" + server + "'}\n"));
  ASSERT_TRUE(atomic_write(store / "credentials" / "dev", "accessToken: " + token + "\n"));
}

// What a read paired: the context's server and the token.
std::string pair_of(const Expected<ContextRead, ConfigError>& read) {
  if (!read) return read.error().display();
  if (!read->credentials || !*read->credentials) return "no credentials";
  return read->context.server.value_or("") + " " + (*read->credentials)->access_token;
}

// The tool re-points the context between the two reads: a pair read across
// the move is never returned; the read starts again from the context.
TEST(ContextRead, ReturnsTheContextAndCredentialsAsTheyStoodTogether) {
  const struct {
    const char* what;
    int moves;       // moves made between the reads, one per attempt
    bool same_text;  // the tool writes "config" again as it was
    std::string pair;
    int attempts;
  } cases[] = {
      {"nothing moves", 0, false, "http://a ta", 1},
      {"one move", 1, false, "http://b tb", 2},
      {"the same text written again", 1, true, "http://a ta", 2},
      {"three moves", 3, false, "http://b tb", 4},
      {"a move at every attempt", 4, false, "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir store;
    point(store.path(), "http://a", "ta");
    int attempts = 0;
    const auto move = [&] {
      if (attempts++ >= c.moves) return;
      const bool to_b = !c.same_text && attempts % 2 == 1;
      point(store.path(), to_b ? "http://b" : "http://a", to_b ? "tb" : "ta");
    };
    const auto files = ContextFiles::of(store.path(), "dev");
    const auto read = read_context_with_credentials(files, 4, move);
    EXPECT_EQ(attempts, c.attempts);
    if (!c.pair.empty()) {
      EXPECT_EQ(pair_of(read), c.pair);
      EXPECT_TRUE(still_on_disk(*read, files));
    } else {
      EXPECT_EQ(pair_of(read), "the context 'dev' kept changing in " +
                                   (store.path() / "config").string() +
                                   " while its credentials were read (4 times)");
    }
  }
}

// Two stats tell whether a read still stands: any file replaced, written or
// made since, even with the same bytes, and it does not.
TEST(ContextRead, StillOnDiskUntilEitherFileChanges) {
  const std::string config = "currentContext: dev\ncontexts:\n  dev: {server: 'http://a'}\n";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool still;
  } cases[] = {
      {"nothing", [](const fs::path&) {}, true},
      {"config replaced by the same text",
       [&](const fs::path& store) { ASSERT_TRUE(atomic_write(store / "config", config)); }, false},
      {"config written in place",
       [&](const fs::path& store) { testing::write_file(store / "config", config); }, false},
      {"credentials replaced",
       [](const fs::path& store) {
         ASSERT_TRUE(atomic_write(store / "credentials" / "dev", "accessToken: ta\n"));
       },
       false},
      {"credentials removed",
       [](const fs::path& store) { fs::remove(store / "credentials" / "dev"); }, false},
      {"another context's credentials written",
       [](const fs::path& store) {
         ASSERT_TRUE(atomic_write(store / "credentials" / "prod", "accessToken: tp\n"));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir store;
    point(store.path(), "http://a", "ta");
    const auto files = ContextFiles::of(store.path(), "dev");
    const auto read = read_context_with_credentials(files);
    ASSERT_TRUE(read) << read.error().display();
    c.change(store.path());
    EXPECT_EQ(still_on_disk(*read, files), c.still);
  }
}

TEST(ContextRead, FailsForAContextGoneFromTheFileAndKeepsACredentialFailure) {
  TempDir store;
  testing::write_file(store.path() / "config", "currentContext: dev\ncontexts:\n  prod: {}\n");
  EXPECT_EQ(pair_of(read_context_with_credentials(ContextFiles::of(store.path(), "dev"))),
            "the context 'dev' is no longer in " + (store.path() / "config").string());

  // A credential file that does not parse fails its part alone, and the
  // read still stands until the file changes.
  testing::write_file(store.path() / "config", "currentContext: dev\ncontexts:\n  dev: {}\n");
  testing::write_file(store.path() / "credentials" / "dev", "accessToken: [unclosed\n");
  const auto files = ContextFiles::of(store.path(), "dev");
  const auto read = read_context_with_credentials(files);
  ASSERT_TRUE(read);
  ASSERT_FALSE(read->credentials);
  EXPECT_EQ(read->credentials.error().message_text(),
            "failed to parse " + (store.path() / "credentials" / "dev").string());
  EXPECT_TRUE(still_on_disk(*read, files));
}

}  // namespace
}  // namespace orvik::vedovoda
