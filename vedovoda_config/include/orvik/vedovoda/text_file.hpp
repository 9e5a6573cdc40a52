#pragma once

#include <orvik/expected.hpp>
#include <orvik/vedovoda/file_stamp.hpp>
#include <orvik/vedovoda/io_error.hpp>

#include <cstddef>
#include <filesystem>
#include <string>

namespace orvik::vedovoda {

// The most a store file may hold; the YAML reader has the same limit.
inline constexpr std::size_t max_store_file_bytes = 16 * 1024 * 1024;

// The whole of an outside file as text, for the store and the client's
// configuration file alike. Only a regular file of at most `max_bytes` is
// read, judged on the opened file before the first byte is; the open never
// waits (a FIFO without a writer). Its own refusals, which callers may word
// their way: a directory is EISDIR; another file that is not regular
// EINVAL, one over the limit EFBIG, content that is not UTF-8 EILSEQ, each
// of these three with a detail. Any other failure is the system's, without one;
// a path holding a NUL byte, which the system would read cut short, fails
// EINVAL that way before anything is opened.
Expected<std::string, IoError> read_text_file(const std::filesystem::path& path,
                                              std::size_t max_bytes = max_store_file_bytes);

// The same, with the stamp of the file that was read (from the opened file,
// so it is the version whose bytes these are).
struct StampedText {
  std::string text;
  FileStamp stamp;
  // Whether the file kept that stamp until the read ended, and the read
  // found as many bytes as it gave: else another program wrote it in place
  // meanwhile, and the text may be part of one version and part of
  // another, or of a write not yet done.
  bool steady = true;
};
Expected<StampedText, IoError> read_stamped_text_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes = max_store_file_bytes);

}  // namespace orvik::vedovoda
