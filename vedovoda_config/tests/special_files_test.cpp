#include <orvik/vedovoda/store.hpp>
#include <orvik/vedovoda/text_file.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "store_files.hpp"

namespace orvik::vedovoda {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Runs `read` in a child process that is killed after a few seconds, so a
// read that blocks fails the test instead of stalling the run. The result is
// the display text of the failure, "ok" for success, or "hung".
std::string display_of_read_in_child(const std::function<std::optional<ConfigError>()>& read) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(pipe_ends[0]);
    ::alarm(10);
    const auto error = read();
    const std::string text = error ? error->display() : "ok";
    const ssize_t written = ::write(pipe_ends[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "hung";
  return text;
}

enum class Reader { Config, Credentials, LegacyCredentials };
enum class Plant { Fifo, LinkToDevZero, SparseOverLimit };

struct SpecialFileCase {
  const char* name;
  Reader reader;
  Plant plant;
  // What the display text ends with, after "failed to read ... {path}: ".
  const char* fault;

  friend void PrintTo(const SpecialFileCase& c, std::ostream* out) { *out << c.name; }
};

class SpecialFiles : public ::testing::TestWithParam<SpecialFileCase> {};

// Without the checks a FIFO blocks the open forever, /dev/zero is read until
// memory runs out, and an oversized file is read whole before it is refused.
TEST_P(SpecialFiles, AreRefusedBeforeAnythingIsRead) {
  const SpecialFileCase& c = GetParam();
  TempDir dir;
  fs::path path;
  std::string message;
  switch (c.reader) {
    case Reader::Config:
      path = dir.path() / "config";
      message = "failed to read " + path.string();
      break;
    case Reader::Credentials:
      path = dir.path() / "credentials" / "dev";
      message = "failed to read " + path.string();
      break;
    case Reader::LegacyCredentials:
      path = dir.path() / "credentials";
      message = "failed to read legacy credentials " + path.string();
      break;
  }
  fs::create_directories(path.parent_path());
  switch (c.plant) {
    case Plant::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Plant::LinkToDevZero:
      fs::create_symlink("/dev/zero", path);
      break;
    case Plant::SparseOverLimit:
      write_file(path, "");
      fs::resize_file(path, 16 * 1024 * 1024 + 1);
      break;
  }
  const std::string seen = display_of_read_in_child([&]() -> std::optional<ConfigError> {
    if (c.reader == Reader::Config) {
      auto config = load_config_from(dir.path());
      if (!config) return std::move(config).error();
      return std::nullopt;
    }
    auto credentials = load_credentials_from(dir.path(), "dev");
    if (!credentials) return std::move(credentials).error();
    return std::nullopt;
  });
  EXPECT_EQ(seen, message + ": " + c.fault);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialFiles,
    ::testing::Values(SpecialFileCase{"FifoAsConfig", Reader::Config, Plant::Fifo,
                                      "not a regular file"},
                      SpecialFileCase{"ConfigLinkedToDevZero", Reader::Config, Plant::LinkToDevZero,
                                      "not a regular file"},
                      SpecialFileCase{"SparseConfigOverTheLimit", Reader::Config,
                                      Plant::SparseOverLimit, "file larger than 16777216 bytes"},
                      SpecialFileCase{"FifoAsCredentialFile", Reader::Credentials, Plant::Fifo,
                                      "not a regular file"},
                      SpecialFileCase{"CredentialFileLinkedToDevZero", Reader::Credentials,
                                      Plant::LinkToDevZero, "not a regular file"},
                      SpecialFileCase{"SparseCredentialFileOverTheLimit", Reader::Credentials,
                                      Plant::SparseOverLimit, "file larger than 16777216 bytes"},
                      SpecialFileCase{"SparseLegacyFileOverTheLimit", Reader::LegacyCredentials,
                                      Plant::SparseOverLimit, "file larger than 16777216 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// The older single file is converted only when it is a regular file: a FIFO
// or a device under its name is no older file, and the context has none.
TEST(SpecialFileReading, AnOlderFileThatIsNotRegularIsLeftAlone) {
  for (const bool fifo : {true, false}) {
    TempDir dir;
    const fs::path legacy = dir.path() / "credentials";
    if (fifo) {
      ASSERT_EQ(::mkfifo(legacy.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", legacy);
    }
    const std::string seen = display_of_read_in_child([&]() -> std::optional<ConfigError> {
      auto credentials = load_credentials_from(dir.path(), "dev");
      if (!credentials) return std::move(credentials).error();
      if (*credentials) return ConfigError::message("credentials read from a special file");
      return std::nullopt;
    });
    EXPECT_EQ(seen, "ok") << (fifo ? "FIFO" : "link to /dev/zero");
    EXPECT_FALSE(fs::is_directory(legacy));
  }
}

TEST(SpecialFileReading, AFileAtTheLimitIsRead) {
  TempDir dir;
  const fs::path path = dir.path() / "credentials" / "dev";
  const std::string head = "accessToken: t\n#";
  write_file(path, head + std::string(16 * 1024 * 1024 - head.size(), 'x'));
  auto credentials = load_credentials_from(dir.path(), "dev");
  ASSERT_TRUE(credentials.has_value()) << credentials.error().display();
  EXPECT_EQ(credentials->value().access_token, "t");
}

// Files under /proc are regular but give no size: they are read to their
// end all the same, and the limit holds while reading. This process's
// environment there stays as it was at its start.
TEST(SpecialFileReading, AFileThatGivesNoSizeIsReadToItsEndWithinTheLimit) {
  const fs::path path = "/proc/self/environ";
  std::ifstream in(path, std::ios::binary);
  const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(whole.empty());
  ASSERT_EQ(fs::file_size(path), 0u);
  const auto read = read_text_file(path, whole.size());
  ASSERT_TRUE(read.has_value()) << read.error().detail;
  EXPECT_EQ(*read, whole);
  const auto over = read_text_file(path, whole.size() - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code, std::errc::file_too_large);
  EXPECT_EQ(over.error().detail, "file larger than " + std::to_string(whole.size() - 1) + " bytes");
}

// A child process whose environment under /proc, a file that gives no size,
// holds exactly `length` bytes: one variable and its NUL. Killed when done.
class ChildWithEnvironment {
 public:
  explicit ChildWithEnvironment(std::size_t length) {
    std::string variable = "V=" + std::string(length - 3, 'x');
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    char* envp[] = {variable.data(), nullptr};
    spawned_ = ::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, envp) == 0;
    // posix_spawn may return before the new program's environment is in
    // place; from then on it stays as it is.
    for (int wait = 0; spawned_ && wait < 1000 && environ_size() == 0; ++wait) ::usleep(5000);
  }
  ChildWithEnvironment(const ChildWithEnvironment&) = delete;
  ChildWithEnvironment& operator=(const ChildWithEnvironment&) = delete;
  ~ChildWithEnvironment() {
    if (!spawned_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool spawned() const { return spawned_; }
  fs::path environ_file() const { return "/proc/" + std::to_string(pid_) + "/environ"; }
  std::size_t environ_size() const {
    std::ifstream in(environ_file(), std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}.size();
  }

 private:
  pid_t pid_ = 0;
  bool spawned_ = false;
};

// The text grows as it is read from a file that gives no size, and the limit
// is checked each time it is full: a file of exactly the limit fills it at a
// limit that is one of its sizes (4 KiB, then doubling), and is still read.
TEST(SpecialFileReading, AFileThatGivesNoSizeIsReadUpToExactlyTheLimit) {
  struct Case {
    std::size_t limit;
    std::size_t length;
    bool read;
  };
  const Case cases[] = {
      {4096, 4096, true},   {4096, 4097, false},   {4096, 4095, true},
      {16384, 16384, true}, {16384, 16385, false}, {65536, 65536, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, limit " + std::to_string(c.limit));
    ChildWithEnvironment child(c.length);
    ASSERT_TRUE(child.spawned());
    ASSERT_EQ(child.environ_size(), c.length);
    ASSERT_EQ(fs::file_size(child.environ_file()), 0u);
    const auto read = read_text_file(child.environ_file(), c.limit);
    if (c.read) {
      ASSERT_TRUE(read.has_value()) << read.error().display();
      EXPECT_EQ(*read, "V=" + std::string(c.length - 3, 'x') + std::string(1, '\0'));
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().code, std::errc::file_too_large);
    }
  }
}

}  // namespace
}  // namespace orvik::vedovoda
