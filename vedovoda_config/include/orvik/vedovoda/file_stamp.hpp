#pragma once

#include <cstdint>
#include <filesystem>

struct stat;

namespace orvik::vedovoda {

// One version of a file as the system showed it: its device, inode, size
// and times of change. A file replaced (renamed over) or written since has
// another stamp; the kernel's fine-grained timestamps tell two writes in a
// row apart, where a file system with a coarse clock could show one stamp
// for two writes of the same size within one tick.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  static FileStamp of(const struct stat& status);
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path`, links followed; one that does not exist
// when its metadata cannot be had.
FileStamp stamp_of(const std::filesystem::path& path);

}  // namespace orvik::vedovoda
