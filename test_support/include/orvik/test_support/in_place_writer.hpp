#pragma once

// A stand-in for another program writing a file in place while this one
// reads it.

#include <filesystem>
#include <functional>

namespace orvik::test_support {

// Many programs write a file in place: they truncate it, then write. This
// one takes the place of the system's `read` for the whole test program
// (link `orvik_in_place_writer`): while it lives, each reading of the file
// at `path` (each `read` call from the file's start, so after the reader
// opened it and asked its size) first runs `step` with the number of that
// reading, from 1, which leaves the file as that program would at that
// moment: cut short, emptied, whole again. Every other read, and every read
// that `step` makes, is the system's own. One at a time.
class InPlaceWriter {
 public:
  InPlaceWriter(const std::filesystem::path& path, std::function<void(int reading)> step);
  InPlaceWriter(const InPlaceWriter&) = delete;
  InPlaceWriter& operator=(const InPlaceWriter&) = delete;
  ~InPlaceWriter();

  // How many readings there were.
  int readings() const;
};

}  // namespace orvik::test_support
