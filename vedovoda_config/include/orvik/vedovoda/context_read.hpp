#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/config_error.hpp>
#include <orvik/vedovoda/file_stamp.hpp>
#include <orvik/vedovoda/types.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvik::vedovoda {

// The two files that hold one context of the tool: the tool's "config" and
// the context's credential file.
struct ContextFiles {
  std::filesystem::path store_dir;
  std::string context;
  std::filesystem::path config;
  std::filesystem::path credentials;
  // What every stamp of the two files is taken as: itself, but a test may
  // give two versions one stamp, as a file system with coarse timestamps
  // does for two writes within one tick.
  std::function<FileStamp(FileStamp)> seen_as;

  static ContextFiles of(std::filesystem::path store_dir, std::string context);
  FileStamp seen(FileStamp stamp) const { return seen_as ? seen_as(stamp) : stamp; }
};

// The versions of the two files that a read read, and when they were last
// known to hold what it read.
struct ReadVersions {
  FileStamp config;
  FileStamp credentials;
  // The wall clock, in nanoseconds since the epoch, taken before the files
  // were read or last compared with what was read.
  std::int64_t seen_at_ns = 0;
  friend bool operator==(const ReadVersions&, const ReadVersions&) = default;
};

// A context's entry in the tool's file and its stored credentials, as they
// stood on disk together.
struct ContextRead {
  ContextConfig context;
  // The credential file's record (none without a file), or why it could
  // not be read; its stamp is the version that failed.
  Expected<std::optional<Credentials>, ConfigError> credentials;
  ReadVersions versions;
  // The texts read, to compare with where a stamp cannot tell; none without
  // a credential file or when it could not be read or parsed (found again,
  // it may be the tool writing the file anew: only its stamp can tell).
  std::string config_text;
  std::optional<std::string> credentials_text;
};

// Why a read failed. When "config" kept changing while the credentials were
// read, `servers` holds the context's `server` in each version of it read,
// the last one read after the last change: a request whose origin none of
// them is would not have the credentials whichever version stood.
struct ContextReadFailure {
  ConfigError error;
  std::vector<std::optional<std::string>> servers;
};

// Waits the given time between the attempts of a read; a seam for tests,
// which sleeps when empty.
using AttemptWait = std::function<void(std::chrono::milliseconds)>;

// Seams for tests. `between_reads` runs after "config" is read, before the
// credentials are; `wait` waits between attempts.
struct ContextReadSeams {
  std::function<void()> between_reads;
  AttemptWait wait;
};

// Reads "config", then the credential file, then looks at "config" again:
// the credential file records no server, so a context re-pointed between
// the two reads would pair one server with another's tokens. When "config"
// holds another text by then, both are read again, after a short wait (the
// tool is likely still writing), up to four times in all, waiting tens of
// milliseconds in all; then it fails, naming the file. The same text
// written again is no change, but it may have been another in between (a
// context moved to another server and back): the credential file is then
// looked at again too, and counts as a change unless it still holds what
// was read. So is a read that may have met the tool
// writing a file in place: one during which the file's stamp changed, or
// that found it empty or not parsing with a stamp from within the
// timestamps' granularity before the read, or found no "config" (an editor
// saves it by renaming it aside, then writing the new one); a file that
// stays so through the last attempt is taken as it is. A context missing
// from the file
// fails ("the context '{}' is no longer in {}"), as does a "config" that
// cannot be read or parsed; credentials that cannot be, their part alone.
Expected<ContextRead, ContextReadFailure> read_context_with_credentials(
    const ContextFiles& files, const ContextReadSeams& seams = {});

// The versions on disk when both files still hold what `read` read; none
// when either changed. Two stats, while each file shows the stamp read and
// was last changed more than the timestamps' granularity before it was
// read: a file system with coarse timestamps gives a write within one tick
// the stamp of the version before. Otherwise the file is read again and
// compared (the same text written again is no change), and the versions
// returned are those compared, known from then on.
std::optional<ReadVersions> versions_on_disk(const ContextRead& read, const ContextFiles& files);

// Whether both files still hold what `read` read.
inline bool still_on_disk(const ContextRead& read, const ContextFiles& files) {
  return versions_on_disk(read, files).has_value();
}

// Whether a file stamped `now` is still the version stamped `read` that a
// read made after `seen_at_ns` (the wall clock, in nanoseconds since the
// epoch) read, by its stamp alone: false also when the stamp cannot tell,
// the version read having been stamped within the timestamps' granularity
// before the read.
bool stamp_stands(const FileStamp& now, const FileStamp& read, std::int64_t seen_at_ns);

// How much later than a write a file system may stamp it, at most: its
// timestamps' granularity (FAT's two seconds are the coarsest in use) and
// the tick of the kernel's coarse clock, which stamps every write.
std::int64_t timestamp_granularity_ns();

// Which context the tool's file makes the current one: none when it names
// none or one it does not hold. With the stamp of the version read.
struct CurrentContextRead {
  std::optional<std::string> name;
  FileStamp config_stamp;
  // The wall clock before it was read, in nanoseconds since the epoch.
  std::int64_t seen_at_ns = 0;
};
// A file found empty or not parsing while the tool may be writing it in
// place is read again after each of the waits, as `read_context_with_credentials`
// does. A file that stays empty fails ("{} is empty"): the tool never
// leaves it so, and a truncated store should not pass for one without a
// context. So is a file missing where the caller found one (`was_there`),
// as an editor leaves it while it saves (the old file renamed aside, the
// new one not yet written); one that stays missing is no store.
Expected<CurrentContextRead, ConfigError> read_current_context(
    const std::filesystem::path& store_dir, const AttemptWait& wait = {}, bool was_there = false);

}  // namespace orvik::vedovoda
