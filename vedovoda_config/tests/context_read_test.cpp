#include <orvik/vedovoda/context_read.hpp>
#include <orvik/vedovoda/store.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "orvik/test_support/in_place_writer.hpp"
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
std::string pair_of(const Expected<ContextRead, ContextReadFailure>& read) {
  if (!read) return read.error().error.display();
  if (!read->credentials || !*read->credentials) return "no credentials";
  return read->context.server.value_or("") + " " + (*read->credentials)->access_token;
}

// The tool re-points the context between the two reads: a pair read across
// the move is never returned; the read starts again from the context, after
// a short wait, up to four times. The same text written again is no move.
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
      {"the same text written again", 4, true, "http://a ta", 1},
      {"three moves", 3, false, "http://b tb", 4},
      {"a move at every attempt", 4, false, "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir store;
    point(store.path(), "http://a", "ta");
    int attempts = 0;
    std::vector<std::chrono::milliseconds> waits;
    ContextReadSeams seams;
    seams.between_reads = [&] {
      EXPECT_EQ(waits.size(), static_cast<std::size_t>(attempts));
      if (attempts++ >= c.moves) return;
      const bool to_b = !c.same_text && attempts % 2 == 1;
      point(store.path(), to_b ? "http://b" : "http://a", to_b ? "tb" : "ta");
    };
    seams.wait = [&](std::chrono::milliseconds wait) { waits.push_back(wait); };
    const auto files = ContextFiles::of(store.path(), "dev");
    const auto read = read_context_with_credentials(files, seams);
    EXPECT_EQ(attempts, c.attempts);
    // A little between attempts, and tens of milliseconds in all.
    ASSERT_EQ(waits.size(), static_cast<std::size_t>(c.attempts - 1));
    for (const auto wait : waits) EXPECT_GT(wait.count(), 0);
    EXPECT_LE(std::accumulate(waits.begin(), waits.end(), std::chrono::milliseconds(0)).count(),
              50);
    if (!c.pair.empty()) {
      EXPECT_EQ(pair_of(read), c.pair);
      EXPECT_TRUE(still_on_disk(*read, files));
    } else {
      EXPECT_EQ(pair_of(read), "the context 'dev' kept changing in " +
                                   (store.path() / "config").string() +
                                   " while its credentials were read (4 times)");
      // Each version read, the one after the last move last.
      using Servers = std::vector<std::optional<std::string>>;
      EXPECT_EQ(read.error().servers,
                (Servers{"http://a", "http://b", "http://a", "http://b", "http://a"}));
    }
  }
}

// Whether a read still stands: not once either file holds another text (or
// none), whatever its stamp; the same text written again, in place or
// replaced, is no change.
TEST(ContextRead, StillOnDiskUntilEitherFileHoldsAnotherText) {
  const std::string config = "currentContext: dev\ncontexts:\n  dev: {server: 'http://a'}\n";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool still;
  } cases[] = {
      {"nothing", [](const fs::path&) {}, true},
      {"config replaced by the same text",
       [&](const fs::path& store) { ASSERT_TRUE(atomic_write(store / "config", config)); }, true},
      {"config written again in place",
       [&](const fs::path& store) { testing::write_file(store / "config", config); }, true},
      {"config re-pointed",
       [](const fs::path& store) {
         ASSERT_TRUE(atomic_write(store / "config",
                                  "currentContext: dev\ncontexts:\n  dev: {server: 'http://b'}\n"));
       },
       false},
      {"credentials replaced by the same text",
       [](const fs::path& store) {
         ASSERT_TRUE(atomic_write(store / "credentials" / "dev", "accessToken: ta\n"));
       },
       true},
      {"credentials replaced",
       [](const fs::path& store) {
         ASSERT_TRUE(atomic_write(store / "credentials" / "dev", "accessToken: tb\n"));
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
    ASSERT_TRUE(read) << read.error().error.display();
    c.change(store.path());
    EXPECT_EQ(still_on_disk(*read, files), c.still);
  }
}

// A file system with coarse timestamps gives a write within one tick of the
// version before it the same stamp (device, inode, size and times): a
// context moved from A to B in place, its files rewritten with texts of the
// same sizes. The seam gives every version of a file the stamp `times`. A
// stamp from within the timestamps' granularity before a read cannot tell,
// and the texts are compared; an older one is trusted (two stats, nothing
// read again) until the file shows another.
TEST(ContextRead, AStampFromWithinATickOfTheReadIsCheckedByContent) {
  const auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t an_hour_ns = std::int64_t{3600} * 1'000'000'000;
  TempDir store;
  std::int64_t times = 0;
  auto files = ContextFiles::of(store.path(), "dev");
  files.seen_as = [&](FileStamp stamp) {
    stamp.modified_ns = stamp.changed_ns = times;
    return stamp;
  };
  const auto move_in_place = [&](const std::string& server, const std::string& token) {
    testing::write_file(store.path() / "config",
                        "currentContext: dev\ncontexts:\n  dev: {server: '" + server + "'}\n");
    testing::write_file(store.path() / "credentials" / "dev", "accessToken: " + token + "\n");
  };

  // Whether "config" is still the version a read read, by its stamp alone.
  const auto config_stamp_stands = [&](const ContextRead& read) {
    return stamp_stands(files.seen(stamp_of(files.config)), read.versions.config,
                        read.versions.seen_at_ns);
  };

  // Moved while the credentials are read: the read starts again.
  times = now_ns();
  move_in_place("http://a", "ta");
  int attempts = 0;
  ContextReadSeams seams;
  seams.between_reads = [&] {
    if (attempts++ == 0) move_in_place("http://b", "tb");
  };
  seams.wait = [](std::chrono::milliseconds) {};
  const auto read = read_context_with_credentials(files, seams);
  EXPECT_EQ(pair_of(read), "http://b tb");
  EXPECT_EQ(attempts, 2);

  // Moved after the read.
  move_in_place("http://a", "ta");
  EXPECT_FALSE(still_on_disk(*read, files));

  // A read whose files were stamped long before it.
  times = now_ns() - an_hour_ns;
  const auto old = read_context_with_credentials(files);
  ASSERT_TRUE(old);
  EXPECT_EQ(versions_on_disk(*old, files), old->versions);
  EXPECT_TRUE(config_stamp_stands(*old));

  // Stamps that change while the texts stay: compared, and known by the
  // new ones from then on, trusted again once old enough.
  times = now_ns();
  const auto recent = read_context_with_credentials(files);
  ASSERT_TRUE(recent);
  EXPECT_FALSE(config_stamp_stands(*recent));
  times -= an_hour_ns;
  const auto compared = versions_on_disk(*recent, files);
  ASSERT_TRUE(compared);
  EXPECT_EQ(compared->config.modified_ns, times);
  EXPECT_GT(compared->seen_at_ns, recent->versions.seen_at_ns);
  ContextRead confirmed = *recent;
  confirmed.versions = *compared;
  EXPECT_EQ(versions_on_disk(confirmed, files), confirmed.versions);
  EXPECT_TRUE(config_stamp_stands(confirmed));
}

TEST(ContextRead, FailsForAContextGoneFromTheFileAndKeepsACredentialFailure) {
  TempDir store;
  testing::write_file(store.path() / "config", "currentContext: dev\ncontexts:\n  prod: {}\n");
  EXPECT_EQ(pair_of(read_context_with_credentials(ContextFiles::of(store.path(), "dev"))),
            "the context 'dev' is no longer in " + (store.path() / "config").string());

  // A credential file that does not parse fails its part alone. The read
  // stands while the stamps tell that neither file changed; from a moment
  // ago they cannot, and finding the same broken text again tells nothing
  // (the tool may be writing it anew), so it is read again.
  testing::write_file(store.path() / "config", "currentContext: dev\ncontexts:\n  dev: {}\n");
  testing::write_file(store.path() / "credentials" / "dev", "accessToken: [unclosed\n");
  for (const std::int64_t age_ns : {std::int64_t{0}, std::int64_t{3600} * 1'000'000'000}) {
    SCOPED_TRACE(age_ns == 0 ? "stamped a moment ago" : "stamped an hour ago");
    auto files = ContextFiles::of(store.path(), "dev");
    files.seen_as = [&](FileStamp stamp) {
      stamp.modified_ns -= age_ns;
      stamp.changed_ns -= age_ns;
      return stamp;
    };
    ContextReadSeams seams;
    seams.wait = [](std::chrono::milliseconds) {};
    const auto read = read_context_with_credentials(files, seams);
    ASSERT_TRUE(read);
    ASSERT_FALSE(read->credentials);
    EXPECT_EQ(read->credentials.error().message_text(),
              "failed to parse " + (store.path() / "credentials" / "dev").string());
    EXPECT_EQ(still_on_disk(*read, files), age_ns != 0);
  }
}

const std::string kConfigA = "currentContext: dev\ncontexts:\n  dev: {server: 'http://a'}\n";
const std::string kTokenA = "accessToken: ta\n";

// The tool writes a file in place (truncates it, then writes) and a read
// finds it empty or cut short, its stamp from a moment ago: the tool may
// still be writing, so it is read again after a wait, as a change. So is a
// "config" found missing, as an editor leaves it while it saves (the old
// file renamed aside, the new one not yet written). Once the tool has
// finished, the whole file is read; a file that stays so through the last
// attempt is taken as it is: a "config" without the context, or one that
// does not parse, fails the read, and credentials that do not parse fail
// their part, with a clear message.
TEST(ContextRead, AFileFoundEmptyOrCutShortIsReadAgainUntilItIsWhole) {
  const struct {
    const char* what;
    bool config;                       // else the credential file
    std::optional<std::string> found;  // none: renamed aside
    std::string failure;               // when it stays so: the read's, or the credentials'
  } cases[] = {
      {"config empty", true, "", "the context 'dev' is no longer in {config}"},
      {"config cut short", true, kConfigA.substr(0, 40), "failed to parse {config}"},
      {"config renamed aside", true, std::nullopt, "the context 'dev' is no longer in {config}"},
      {"credentials empty", false, "", "failed to parse {credentials}"},
      {"credentials cut short", false, "accessToken: [t", "failed to parse {credentials}"},
  };
  for (const auto& c : cases) {
    for (const bool finished : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (finished ? ", then whole" : ", and stays so"));
      TempDir store;
      const auto files = ContextFiles::of(store.path(), "dev");
      const fs::path& path = c.config ? files.config : files.credentials;
      const std::string& whole = c.config ? kConfigA : kTokenA;
      testing::write_file(files.config, kConfigA);
      testing::write_file(files.credentials, kTokenA);
      if (c.found) {
        testing::write_file(path, *c.found);
      } else {
        fs::rename(path, path.string() + "~");
      }
      std::vector<std::chrono::milliseconds> waits;
      ContextReadSeams seams;
      seams.wait = [&](std::chrono::milliseconds wait) {
        waits.push_back(wait);
        if (finished) testing::write_file(path, whole);
      };
      const auto read = read_context_with_credentials(files, seams);
      std::string failure = c.failure;
      failure.replace(failure.find('{'), failure.find('}') + 1 - failure.find('{'),
                      (c.config ? files.config : files.credentials).string());
      if (finished) {
        EXPECT_EQ(pair_of(read), "http://a ta");
        EXPECT_EQ(waits.size(), 1u);
      } else if (c.config) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().error.message_text(), failure);
        EXPECT_EQ(waits.size(), 3u);
      } else {
        ASSERT_TRUE(read) << read.error().error.display();
        ASSERT_FALSE(read->credentials);
        EXPECT_EQ(read->credentials.error().message_text(), failure);
        EXPECT_EQ(waits.size(), 3u);
      }
    }
  }
}

// The tool writes a file in place while it is being read: the read gets
// part of it, which may parse (a token cut short). The file's stamp and the
// bytes read no longer agree with what it showed before the read, so the
// read does not count, and is made again once the tool has finished.
TEST(ContextRead, AFileWrittenWhileItIsReadIsReadAgain) {
  for (const bool config : {true, false}) {
    SCOPED_TRACE(config ? "config" : "credentials");
    TempDir store;
    const auto files = ContextFiles::of(store.path(), "dev");
    testing::write_file(files.config, kConfigA);
    testing::write_file(files.credentials, kTokenA);
    const fs::path& path = config ? files.config : files.credentials;
    const std::string& whole = config ? kConfigA : kTokenA;
    // Cut where what is left still parses: the context without its server,
    // "ta" as "t".
    const std::string part =
        config ? kConfigA.substr(0, kConfigA.find(" {")) + "\n" : "accessToken: t";
    test_support::InPlaceWriter tool(path, [&](int reading) {
      if (reading == 1) testing::write_file(path, part);
    });
    int waits = 0;
    ContextReadSeams seams;
    seams.wait = [&](std::chrono::milliseconds) {
      if (waits++ == 0) testing::write_file(path, whole);
    };
    EXPECT_EQ(pair_of(read_context_with_credentials(files, seams)), "http://a ta");
    EXPECT_EQ(waits, 1);
  }
}

// The tool moves the context to B with B's login and back to A, logged
// out, while the credentials are read: "config" holds A's text again when
// it is looked at again, but B's login was read in between. It is never
// paired with A: the read starts again, and finds A without credentials.
TEST(ContextRead, AContextMovedAwayAndBackWhileItsCredentialsAreReadKeepsTheOthersLogin) {
  TempDir store;
  const auto files = ContextFiles::of(store.path(), "dev");
  testing::write_file(files.config, kConfigA);
  testing::write_file(files.credentials, kTokenA);
  int attempts = 0;
  ContextReadSeams seams;
  seams.between_reads = [&] {
    if (attempts++ > 0) return;
    testing::write_file(files.config,
                        "currentContext: dev\ncontexts:\n  dev: {server: 'http://b'}\n");
    testing::write_file(files.credentials, "accessToken: tb\n");
  };
  seams.wait = [](std::chrono::milliseconds) {};
  // The second reading of "config" is the look after the credentials.
  test_support::InPlaceWriter tool(files.config, [&](int reading) {
    if (reading != 2) return;
    fs::remove(files.credentials);
    testing::write_file(files.config, kConfigA);
  });
  EXPECT_EQ(pair_of(read_context_with_credentials(files, seams)), "no credentials");
  EXPECT_EQ(attempts, 2);
}

// Which context is current, read while the tool writes "config" in place,
// or while an editor saves it (renamed aside, then written anew) where the
// reader found it before: read again until it is whole; a file that stays
// empty fails, naming it, as one that does not parse does, and one that
// stays missing is no store. A missing file the reader never found is no
// store at once.
TEST(CurrentContextRead, IsReadAgainWhileTheFileIsEmptyCutShortOrRenamedAside) {
  const struct {
    const char* what;
    std::optional<std::string> found;  // none: renamed aside
    bool was_there;
    int waits;            // when it stays so
    std::string failure;  // when it stays so; none: no current context
  } cases[] = {
      {"empty", "", false, 3, "{config} is empty"},
      {"cut short", "currentContext: dev\ncontexts:\n  dev: {server: 'http", false, 3,
       "failed to parse {config}"},
      {"renamed aside, found there before", std::nullopt, true, 3, ""},
      {"missing, never found there", std::nullopt, false, 0, ""},
  };
  for (const auto& c : cases) {
    for (const bool finished : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (finished ? ", then whole" : ", and stays so"));
      TempDir store;
      const fs::path config = store.path() / "config";
      testing::write_file(config, c.found.value_or(kConfigA));
      if (!c.found) fs::rename(config, config.string() + "~");
      int waits = 0;
      const auto read = read_current_context(
          store.path(),
          [&](std::chrono::milliseconds) {
            ++waits;
            if (finished) testing::write_file(config, kConfigA);
          },
          c.was_there);
      if (finished && c.waits > 0) {
        ASSERT_TRUE(read) << read.error().display();
        EXPECT_EQ(read->name, "dev");
        EXPECT_EQ(waits, 1);
      } else if (c.failure.empty()) {
        ASSERT_TRUE(read) << read.error().display();
        EXPECT_EQ(read->name, std::nullopt);
        EXPECT_FALSE(read->config_stamp.exists);
        EXPECT_EQ(waits, c.waits);
      } else {
        ASSERT_FALSE(read);
        std::string failure = c.failure;
        failure.replace(failure.find("{config}"), 8, config.string());
        EXPECT_EQ(read.error().message_text(), failure);
        EXPECT_EQ(waits, c.waits);
      }
    }
  }
}

}  // namespace
}  // namespace orvik::vedovoda
