/*
 * Tests the credentials store: loading and saving one file per context under credentials/, the
 * refusal of context names that are not plain, conversion of the older single credentials file
 * into one file per context, and the atomic write behind every save. detail::atomic_write takes
 * its temp-name, fsync and rename calls as arguments, and LoggedCalls wraps the real ones to
 * record their order and make chosen calls fail. Many tests list the directory afterwards to show
 * that no temporary or half-converted file stays behind.
 */
#include <orvik/vedovoda/credentials_writer.hpp>
#include <orvik/vedovoda/store.hpp>
#include <orvik/vedovoda/text_file.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>

#include "atomic_write.hpp"
#include "store_files.hpp"

namespace orvik::vedovoda {
namespace {

using testing::entries_of;
using testing::full_context;
using testing::legacy_two_contexts;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::token_a;
using testing::token_b;
using testing::write_file;
namespace fs = std::filesystem;

// Reports a load error as a test failure and then gives nullopt, so callers can compare the result
// with an optional directly.
std::optional<Credentials> loaded(const fs::path& store, std::string_view context) {
  auto credentials = load_credentials_from(store, context);
  EXPECT_TRUE(credentials.has_value()) << credentials.error().display();
  return credentials.has_value() ? *credentials : std::nullopt;
}

// A missing store, a missing credentials directory and an empty one all mean no credentials, not
// an error.
TEST(LoadCredentials, NoFileAndNoDirectoryGiveNone) {
  TempDir dir;
  EXPECT_EQ(loaded(dir.path(), "dev"), std::nullopt);
  EXPECT_EQ(loaded(dir.path() / "absent", "dev"), std::nullopt);
  fs::create_directories(dir.path() / "credentials");
  EXPECT_EQ(loaded(dir.path(), "dev"), std::nullopt);
}

TEST(LoadCredentials, ReadsTheContextsFile) {
  TempDir dir;
  write_file(dir.path() / "credentials" / "dev", "accessToken: t\nrefreshToken: r\n");
  EXPECT_EQ(loaded(dir.path(), "dev"), (Credentials{"t", "r", std::nullopt}));
}

TEST(LoadCredentials, UnreadableAndUnparsableFilesAreErrorsWithThePath) {
  // A directory in the file's place is an Io error, and an empty file is a Parse error because
  // accessToken is required. Both errors name the path.
  TempDir dir;
  const fs::path directory = dir.path() / "credentials" / "dir";
  fs::create_directories(directory);
  auto unreadable = load_credentials_from(dir.path(), "dir");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().is<ConfigError::Io>());
  EXPECT_EQ(unreadable.error().message_text(), "failed to read " + directory.string());

  const fs::path empty = dir.path() / "credentials" / "empty";
  write_file(empty, "");
  auto unparsable = load_credentials_from(dir.path(), "empty");
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_TRUE(unparsable.error().is<ConfigError::Parse>());
  EXPECT_EQ(unparsable.error().display(), "failed to parse " + empty.string() +
                                              ": missing field `accessToken` at line 1 column 1");
}

// Every missing level is created: both directories get 0700 and the file 0600, and its bytes equal
// write_credentials' output.
TEST(SaveCredentials, CreatesPrivateDirectoriesAndFiles) {
  TempDir dir;
  const fs::path store = dir.path() / "home" / ".vedovoda";
  ASSERT_TRUE(save_credentials_to(store, "dev", token_a).has_value());
  EXPECT_EQ(mode_of(store), 0700u);
  EXPECT_EQ(mode_of(store / "credentials"), 0700u);
  EXPECT_EQ(mode_of(store / "credentials" / "dev"), 0600u);
  EXPECT_EQ(read_file(store / "credentials" / "dev"), *write_credentials(token_a));
  EXPECT_EQ(loaded(store, "dev"), token_a);
}

// The old file's extra key is dropped, absent fields are written as explicit null, mode 0644 is
// narrowed to 0600, and no temporary entry stays beside the file.
TEST(SaveCredentials, ReplacesAFileWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "credentials" / "dev";
  write_file(file, "accessToken: old\nsomething: else\n");
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(save_credentials_to(dir.path(), "dev", token_b).has_value());
  EXPECT_EQ(read_file(file), "accessToken: tb\nrefreshToken: null\nexpiresAt: null\n");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(entries_of(dir.path() / "credentials"), std::vector<std::string>{"dev"});
}

// While credentials is still the older single file, no directory can be made in its place. Saving
// does not convert it, so the save fails and the file's text is untouched.
TEST(SaveCredentials, FailsWhileTheOlderFileIsThere) {
  TempDir dir;
  write_file(dir.path() / "credentials", legacy_two_contexts);
  auto saved = save_credentials_to(dir.path(), "dev", token_a);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().is<ConfigError::Io>());
  EXPECT_EQ(saved.error().message_text(),
            "failed to create credentials directory " + (dir.path() / "credentials").string());
  EXPECT_EQ(read_file(dir.path() / "credentials"), legacy_two_contexts);
}

// A non-empty directory at the target makes the final rename fail. The error names the target, and
// the temporary file is removed again.
TEST(SaveCredentials, ADirectoryInTheFilesPlaceFailsAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "credentials" / "dev";
  fs::create_directories(target / "inside");
  auto saved = save_credentials_to(dir.path(), "dev", token_a);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().is<ConfigError::Io>());
  EXPECT_EQ(saved.error().message_text(), "failed to persist temp file to " + target.string());
  EXPECT_EQ(entries_of(dir.path() / "credentials"), std::vector<std::string>{"dev"});
  EXPECT_EQ(entries_of(target), std::vector<std::string>{"inside"});
}

// The lone byte 0xE9 is not valid UTF-8, so serialising fails before anything is written and the
// credentials directory holds no file.
TEST(SaveCredentials, TextThatIsNotUtf8IsASerializeError) {
  TempDir dir;
  auto saved = save_credentials_to(dir.path(), "dev", Credentials{"caf\xE9", {}, {}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().is<ConfigError::Serialize>());
  EXPECT_EQ(saved.error().message_text(), "failed to serialize credentials");
  EXPECT_EQ(entries_of(dir.path() / "credentials"), std::vector<std::string>{});
}

// A second write replaces the first. A missing parent fails when the temp file is created, and a
// directory as target fails at the rename. After either failure only blocked and file remain, and
// file still holds "two".
TEST(AtomicWrite, ReplacesTheTargetAndCleansUpOnFailure) {
  TempDir dir;
  const fs::path target = dir.path() / "file";
  ASSERT_TRUE(atomic_write(target, "one").has_value());
  ASSERT_TRUE(atomic_write(target, "two").has_value());
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(mode_of(target), 0600u);

  const fs::path missing = dir.path() / "missing" / "file";
  auto no_directory = atomic_write(missing, "x");
  ASSERT_FALSE(no_directory.has_value());
  EXPECT_EQ(no_directory.error().message_text(),
            "failed to create temp file in " + missing.parent_path().string());

  fs::create_directory(dir.path() / "blocked");
  auto blocked = atomic_write(dir.path() / "blocked", "x");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().display().starts_with("failed to persist temp file to " +
                                                    (dir.path() / "blocked").string() + ": "));
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"blocked", "file"}));
  EXPECT_EQ(read_file(target), "two");
}

TEST(AtomicWrite, ARelativeTargetUsesTheWorkingDirectory) {
  TempDir dir;
  const fs::path before = fs::current_path();
  // The working directory is restored before any assert can return early, so a failure cannot
  // leave later tests running in the removed directory.
  fs::current_path(dir.path());
  auto written = atomic_write("relative", "content");
  fs::current_path(before);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  EXPECT_EQ(read_file(dir.path() / "relative"), "content");
}

TEST(AtomicWrite, DoesNotFollowALinkAtTheTarget) {
  TempDir dir;
  write_file(dir.path() / "elsewhere", "kept");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link");
  // The rename replaces the link itself with a regular file, so the file it pointed at keeps its
  // text.
  ASSERT_TRUE(atomic_write(dir.path() / "link", "new").has_value());
  EXPECT_EQ(read_file(dir.path() / "elsewhere"), "kept");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(read_file(dir.path() / "link"), "new");
}

// Sets the last change of `path` itself (not of a link's target) back.
void age_by_minutes(const fs::path& path, int minutes) {
  // Access and modification times are both set back. AT_SYMLINK_NOFOLLOW ages a link itself, not
  // its target.
  const timespec when{std::time(nullptr) - minutes * 60, 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

enum class Entry { File, Link, Directory };

// An entry placed in the credentials directory, its age in minutes, and whether a successful save
// must delete it.
struct Leftover {
  const char* name;
  Entry kind;
  int age_minutes;
  bool removed;
};

TEST(SaveCredentials, RemovesOnlyTemporaryFilesKilledWritersLeft) {
  // Only regular files named like .tmpAb12Cd, six letters or digits after .tmp, are removed, and
  // only when aged 11 or 60 minutes rather than 9 or 0. A link, a directory, a seventh character,
  // a dash or a missing dot keeps the entry.
  const std::vector<Leftover> leftovers = {
      {".tmpAb12Cd", Entry::File, 60, true},
      {".tmpOld999", Entry::File, 11, true},
      // Young enough to belong to a writer still running.
      {".tmpNew123", Entry::File, 9, false},
      {".tmpNow456", Entry::File, 0, false},
      {".tmpLink01", Entry::Link, 60, false},
      {".tmpDir001", Entry::Directory, 60, false},
      {".tmpAb12Cde", Entry::File, 60, false},
      {".tmpAb-2Cd", Entry::File, 60, false},
      {"tmpAb12Cde", Entry::File, 60, false},
      {"other", Entry::File, 60, false},
  };
  TempDir dir;
  const fs::path credentials = dir.path() / "credentials";
  const fs::path outside = dir.path() / "outside";
  write_file(outside, "kept");
  // The aged file outside serves as the link's target and shows that cleanup does not follow the
  // link.
  age_by_minutes(outside, 60);
  for (const Leftover& leftover : leftovers) {
    const fs::path path = credentials / leftover.name;
    switch (leftover.kind) {
      case Entry::File:
        write_file(path, "accessToken: stale\n");
        break;
      case Entry::Link:
        fs::create_symlink(outside, path);
        break;
      case Entry::Directory:
        fs::create_directories(path);
        break;
    }
    age_by_minutes(path, leftover.age_minutes);
  }
  const auto present = [&](const Leftover& leftover) {
    // symlink_status makes a link count as present whatever it points to.
    return fs::exists(fs::symlink_status(credentials / leftover.name));
  };

  // A save that fails removes nothing.
  fs::create_directories(credentials / "blocked" / "inside");
  // This save fails at the rename, and the check that follows shows cleanup runs only on a
  // successful save.
  ASSERT_FALSE(save_credentials_to(dir.path(), "blocked", token_a).has_value());
  for (const Leftover& leftover : leftovers) EXPECT_TRUE(present(leftover)) << leftover.name;

  ASSERT_TRUE(save_credentials_to(dir.path(), "dev", token_a).has_value());
  for (const Leftover& leftover : leftovers) {
    EXPECT_EQ(present(leftover), !leftover.removed) << leftover.name;
  }
  EXPECT_EQ(read_file(outside), "kept");
  EXPECT_EQ(loaded(dir.path(), "dev"), token_a);
}

// The real system calls, logged: which kind of file each fsync reached, and
// the renames between them.
struct LoggedCalls {
  std::vector<std::string> log;
  std::vector<std::string> names;  // handed out first, then random ones
  std::size_t next_name = 0;
  // Asked with each logged call's name; returning true makes that call fail with EIO instead of
  // reaching the system.
  std::function<bool(const std::string& call)> fails = [](const std::string&) { return false; };

  // The three hooks capture this, so the LoggedCalls must outlive the write that uses them.
  detail::AtomicWriteCalls calls() {
    const auto& real = detail::system_calls();
    return {
        [this, &real] { return next_name < names.size() ? names[next_name++] : real.temp_name(); },
        [this, &real](int fd) {
          // fstat tells the temp file's descriptor from the parent directory's, which is how the
          // log separates the two syncs.
          struct stat status;
          ::fstat(fd, &status);
          const std::string call = S_ISDIR(status.st_mode) ? "fsync directory" : "fsync file";
          log.push_back(call);
          if (fails(call)) {
            errno = EIO;
            return -1;
          }
          return real.fsync(fd);
        },
        [this, &real](const char* from, const char* to) {
          // Only the first four characters of the source name are kept, so any temp name logs as
          // .tmp.
          log.push_back("rename " + fs::path(from).filename().string().substr(0, 4) + " to " +
                        fs::path(to).filename().string());
          if (fails("rename")) {
            errno = EIO;
            return -1;
          }
          return real.rename(from, to);
        },
    };
  }
};

TEST(AtomicWrite, SyncsTheFileBeforeTheRenameAndTheDirectoryAfterIt) {
  TempDir dir;
  LoggedCalls logged;
  // The data is synced before the rename makes it visible and the directory after it, so the
  // rename itself is made durable too.
  ASSERT_TRUE(detail::atomic_write(dir.path() / "file", "content", logged.calls()).has_value());
  EXPECT_EQ(logged.log,
            (std::vector<std::string>{"fsync file", "rename .tmp to file", "fsync directory"}));
  EXPECT_EQ(read_file(dir.path() / "file"), "content");
}

// A compare-and-swap: the check sees the file as late as can be, after the
// slow sync, and when it refuses nothing is written and nothing is left.
TEST(AtomicWrite, TheCheckRunsBetweenTheSyncAndTheRenameAndMayRefuseIt) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    TempDir dir;
    const fs::path target = dir.path() / "file";
    write_file(target, "old");
    LoggedCalls logged;
    const auto check = [&] {
      logged.log.push_back("check");
      return allowed;
    };
    // The result is true when the check allowed the rename and false when it refused; a refusal is
    // not an error.
    auto written = detail::atomic_write_if(target, "new", logged.calls(), check);
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_EQ(*written, allowed);
    std::vector<std::string> expected{"fsync file", "check"};
    if (allowed) expected.insert(expected.end(), {"rename .tmp to file", "fsync directory"});
    EXPECT_EQ(logged.log, expected);
    EXPECT_EQ(read_file(target), allowed ? "new" : "old");
    // A refused write removes its temporary file as well.
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"file"});
  }
}

TEST(AtomicWrite, AFailedSyncOrRenameKeepsTheOldTarget) {
  struct Case {
    const char* failing;
    std::string message;  // before the target's or directory's path
    bool replaced;
  };
  // A failed file sync or rename leaves "old" and names the target. A failed directory sync comes
  // after the rename, so "new" is already in place and the error names the directory.
  for (const Case& c : {Case{"fsync file", "failed to sync temp file for ", false},
                        Case{"rename", "failed to persist temp file to ", false},
                        Case{"fsync directory", "failed to sync directory ", true}}) {
    SCOPED_TRACE(c.failing);
    TempDir dir;
    const fs::path target = dir.path() / "file";
    write_file(target, "old");
    LoggedCalls logged;
    logged.fails = [&](const std::string& call) { return call == c.failing; };
    auto written = detail::atomic_write(target, "new", logged.calls());
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().is<ConfigError::Io>());
    const fs::path named = c.replaced ? dir.path() : target;
    EXPECT_EQ(written.error().display(),
              c.message + named.string() + ": " +
                  std::error_code(EIO, std::generic_category()).message());
    EXPECT_EQ(read_file(target), c.replaced ? "new" : "old");
    // The temporary file is gone after each kind of failure.
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"file"});
  }
}

// A link already at a drawn temporary name is never opened through. Another name is drawn, and
// when every drawn name is taken the write fails before any sync or rename.
TEST(AtomicWrite, NeverWritesThroughALinkPlantedAtItsTemporaryName) {
  struct Case {
    const char* name;
    bool target_exists;
  };
  for (const Case& c : {Case{"to an existing file", true}, Case{"dangling", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path victim = dir.path() / "victim";
    if (c.target_exists) write_file(victim, "kept");
    fs::create_symlink(victim, dir.path() / ".tmpPLANT");

    // The planted name comes up first: a fresh name is drawn instead.
    LoggedCalls once;
    // names hands these out in order before random names are drawn.
    once.names = {".tmpPLANT", ".tmpFresh"};
    ASSERT_TRUE(detail::atomic_write(dir.path() / "file", "secret", once.calls()).has_value());
    EXPECT_EQ(once.log.at(1), "rename .tmp to file");
    EXPECT_EQ(read_file(dir.path() / "file"), "secret");

    // Only the planted name comes up: the write gives up.
    LoggedCalls always;
    // So many copies of the taken name that the write gives up before the list is used up.
    always.names.assign(65536, ".tmpPLANT");
    auto refused = detail::atomic_write(dir.path() / "other", "secret", always.calls());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "failed to create temp file in " + dir.path().string() +
                                             ": too many temporary files exist");
    EXPECT_TRUE(always.log.empty());

    EXPECT_TRUE(fs::is_symlink(dir.path() / ".tmpPLANT"));
    EXPECT_EQ(fs::exists(victim), c.target_exists);
    EXPECT_EQ(read_file(victim), c.target_exists ? "kept" : "");
    EXPECT_FALSE(fs::exists(dir.path() / "other"));
  }
}

// A second call on an existing directory succeeds; a regular file named credentials makes it fail.
TEST(EnsureCredentialsDir, CreatesOrAcceptsADirectoryOnly) {
  TempDir dir;
  auto created = ensure_credentials_dir(dir.path() / "store");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(*created, dir.path() / "store" / "credentials");
  EXPECT_TRUE(ensure_credentials_dir(dir.path() / "store").has_value());
  write_file(dir.path() / "other" / "credentials", "");
  EXPECT_FALSE(ensure_credentials_dir(dir.path() / "other").has_value());
}

class RefusedContextNames : public ::testing::TestWithParam<std::string> {};

// Each refused name must fail both load and save with a Message error, before the older file is
// converted or any directory is made, so a path such as home/.bashrc is never reached.
TEST_P(RefusedContextNames, TouchNothing) {
  TempDir dir;
  const fs::path store = dir.path() / "home" / ".vedovoda";
  write_file(store / "credentials", legacy_two_contexts);
  write_file(dir.path() / "home" / ".bashrc", "kept");
  const std::string& name = GetParam();

  auto load = load_credentials_from(store, name);
  ASSERT_FALSE(load.has_value());
  EXPECT_TRUE(load.error().is<ConfigError::Message>());
  EXPECT_TRUE(load.error().display().starts_with("invalid context name '"))
      << load.error().display();
  // The refusal comes before the conversion of the older file.
  EXPECT_EQ(read_file(store / "credentials"), legacy_two_contexts);

  // The older file is removed so that the save fails on the name alone, not on that file blocking
  // the directory.
  fs::remove(store / "credentials");
  auto save = save_credentials_to(store, name, token_a);
  ASSERT_FALSE(save.has_value());
  EXPECT_TRUE(save.error().is<ConfigError::Message>());
  EXPECT_FALSE(fs::exists(store / "credentials"));
  EXPECT_EQ(read_file(dir.path() / "home" / ".bashrc"), "kept");
}

// The names are empty, the dot entries, ones holding a separator or an embedded NUL, and one
// shaped like the temporary files that cleanup deletes.
INSTANTIATE_TEST_SUITE_P(Names, RefusedContextNames,
                         ::testing::Values("", ".", "..", "a/b", "/abs", "../../.bashrc", "dev/",
                                           std::string("a\0b", 3), ".tmpAb12Cd"));

TEST(ContextNames, PlainNamesAreTaken) {
  TempDir dir;
  // Leading dots, spaces and UTF-8 are accepted. Only the exact temporary shape is refused, so
  // five or seven characters, or a dash, after .tmp pass.
  for (const std::string name : {"dev", ".hidden", "...", "a b", "..x", "\xC3\xA9t\xC3\xA9",
                                 ".tmpAb12C", ".tmpAb12Cde", ".tmpAb12C-"}) {
    EXPECT_TRUE(save_credentials_to(dir.path(), name, token_b).has_value()) << name;
    EXPECT_EQ(loaded(dir.path(), name), token_b) << name;
  }
}

// The system would read each path only up to the NUL, and so reach the store
// of the directory named before it: such a path names no file instead, and
// nothing there is read, converted or written.
TEST(StorePaths, APathHoldingANulReachesNothing) {
  TempDir dir;
  const fs::path store = dir.path() / "store";
  write_file(store / "config", full_context);
  write_file(store / "credentials" / "dev", "accessToken: stored\n");
  const fs::path legacy = dir.path() / "legacy";
  write_file(legacy / "credentials", legacy_two_contexts);
  const auto cut_short = [](const fs::path& path) {
    // The std::string length keeps the bytes after the NUL, so the native path holds them.
    return fs::path(path.native() + std::string("\0-elsewhere", 11));
  };

  auto config = load_config_from(cut_short(store));
  ASSERT_TRUE(config.has_value()) << config.error().display();
  // A store path holding a NUL loads as the default configuration, not as an error.
  EXPECT_EQ(*config, VedovOdaConfig{});
  EXPECT_EQ(loaded(cut_short(store), "dev"), std::nullopt);
  EXPECT_EQ(loaded(cut_short(legacy), "a"), std::nullopt);
  EXPECT_EQ(read_file(legacy / "credentials"), legacy_two_contexts);

  EXPECT_FALSE(save_credentials_to(cut_short(store), "dev", token_b).has_value());
  EXPECT_FALSE(ensure_credentials_dir(cut_short(dir.path() / "new")).has_value());
  EXPECT_FALSE(
      atomic_write(cut_short(store / "credentials" / "dev"), "accessToken: other\n").has_value());
  EXPECT_EQ(read_file(store / "credentials" / "dev"), "accessToken: stored\n");
  EXPECT_EQ(entries_of(store / "credentials"), std::vector<std::string>{"dev"});
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"legacy", "store"}));

  auto text = read_text_file(cut_short(store / "config"));
  ASSERT_FALSE(text.has_value());
  // read_text_file reports such a path as invalid_argument.
  EXPECT_EQ(text.error().code, std::errc::invalid_argument);
}

TEST(ContextNames, TheRefusalShowsControlBytesEscaped) {
  auto refused = check_context_name(std::string("a\0/b", 4));
  ASSERT_FALSE(refused.has_value());
  // The NUL is shown as \x00, and the slash is the reason given.
  EXPECT_EQ(refused.error().display(),
            "invalid context name 'a\\x00/b': not a plain file name, it holds \"/\"");
}

// Reading any context converts the whole older file. Each context becomes its own 0600 file
// written by write_credentials, a 0700 directory takes the file's name, and no staging entry is
// left beside it.
TEST(Migration, ConvertsTheOlderFileIntoOneFilePerContext) {
  TempDir dir;
  write_file(dir.path() / "credentials", legacy_two_contexts);
  EXPECT_EQ(loaded(dir.path(), "b"), token_b);
  ASSERT_TRUE(fs::is_directory(dir.path() / "credentials"));
  EXPECT_EQ(entries_of(dir.path() / "credentials"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"credentials"});
  EXPECT_EQ(mode_of(dir.path() / "credentials"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "credentials" / "a"), 0600u);
  EXPECT_EQ(read_file(dir.path() / "credentials" / "a"), *write_credentials(token_a));
  EXPECT_EQ(loaded(dir.path(), "a"), token_a);
  // Done once: a second run finds the directory and does nothing.
  write_file(dir.path() / "credentials" / "a", "accessToken: changed\n");
  // Once credentials is a directory the conversion does nothing, and the hand-edited file
  // survives.
  EXPECT_TRUE(migrate_credentials_if_needed(dir.path()).has_value());
  EXPECT_EQ(loaded(dir.path(), "a"), (Credentials{"changed", {}, {}}));
}

TEST(Migration, AnEmptyOlderFileBecomesAnEmptyDirectory) {
  // Text with no contexts, empty or only a comment, still converts, into a directory with no
  // files.
  for (const char* content : {"", "# nothing yet\n"}) {
    TempDir dir;
    write_file(dir.path() / "credentials", content);
    EXPECT_EQ(loaded(dir.path(), "dev"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(dir.path() / "credentials"));
    EXPECT_EQ(entries_of(dir.path() / "credentials"), std::vector<std::string>{});
  }
}

TEST(Migration, AnOlderFileThatDoesNotParseStaysAndEveryReadFails) {
  TempDir dir;
  const fs::path legacy = dir.path() / "credentials";
  // A context without accessToken fails to parse. Nothing is converted, so each read tries again
  // and fails again, and the file stays regular.
  write_file(legacy, "contexts:\n  a: {refreshToken: r}\n");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto load = load_credentials_from(dir.path(), "a");
    ASSERT_FALSE(load.has_value());
    EXPECT_TRUE(load.error().is<ConfigError::Parse>());
    EXPECT_EQ(load.error().message_text(), "failed to parse legacy credentials " + legacy.string());
  }
  EXPECT_TRUE(fs::is_regular_file(legacy));
}

TEST(Migration, AnOlderFileThatIsNotUtf8IsAReadError) {
  TempDir dir;
  const fs::path legacy = dir.path() / "credentials";
  write_file(legacy, "contexts: {a: {accessToken: caf\xE9}}\n");
  auto load = load_credentials_from(dir.path(), "a");
  ASSERT_FALSE(load.has_value());
  // Bytes that are not UTF-8 fail as a read error, not a parse error.
  EXPECT_EQ(load.error().message_text(), "failed to read legacy credentials " + legacy.string());
}

TEST(Migration, AContextNameThatIsNotPlainKeepsTheOlderFile) {
  TempDir dir;
  const fs::path store = dir.path() / "home" / ".vedovoda";
  // One name that is not plain refuses the whole conversion with a Message error. Nothing is
  // written for a either, and nothing appears in the store or in the directory above it.
  const std::string legacy =
      "contexts:\n  a: {accessToken: ta}\n  ../../.bashrc: {accessToken: 'rm -rf ~'}\n";
  write_file(store / "credentials", legacy);
  auto load = load_credentials_from(store, "a");
  ASSERT_FALSE(load.has_value());
  EXPECT_TRUE(load.error().is<ConfigError::Message>());
  EXPECT_EQ(read_file(store / "credentials"), legacy);
  EXPECT_EQ(entries_of(store), std::vector<std::string>{"credentials"});
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"home"});
}

TEST(Migration, AFailedWriteKeepsTheOlderFileAndLosesNothing) {
  TempDir dir;
  const fs::path legacy = dir.path() / "credentials";
  write_file(legacy, legacy_two_contexts);
  // A directory where the converted file of context "b" is to be written.
  fs::create_directories(dir.path() / ".credentials.migrating" / "b" / "x");
  auto load = load_credentials_from(dir.path(), "a");
  ASSERT_FALSE(load.has_value());
  EXPECT_TRUE(load.error().is<ConfigError::Io>());
  EXPECT_TRUE(load.error().message_text().starts_with("failed to persist temp file to "));
  EXPECT_EQ(read_file(legacy), legacy_two_contexts);
  // What was written for "a" is gone again; only the obstacle stays.
  EXPECT_EQ(entries_of(dir.path() / ".credentials.migrating"), std::vector<std::string>{"b"});

  // With the obstacle gone, the next read converts both contexts and removes the staging
  // directory.
  fs::remove_all(dir.path() / ".credentials.migrating");
  EXPECT_EQ(loaded(dir.path(), "a"), token_a);
  EXPECT_EQ(loaded(dir.path(), "b"), token_b);
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"credentials"});
}

TEST(Migration, LeftoversOfAnInterruptedConversionAreNotCarriedOver) {
  TempDir dir;
  write_file(dir.path() / "credentials", legacy_two_contexts);
  // Files an earlier conversion left in the staging directory are discarded: stale does not
  // appear, and a gets the older file's token, not old.
  write_file(dir.path() / ".credentials.migrating" / "stale", "accessToken: old\n");
  write_file(dir.path() / ".credentials.migrating" / "a", "accessToken: old\n");
  EXPECT_EQ(loaded(dir.path(), "a"), token_a);
  EXPECT_EQ(entries_of(dir.path() / "credentials"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"credentials"});
}

}  // namespace
}  // namespace orvik::vedovoda
