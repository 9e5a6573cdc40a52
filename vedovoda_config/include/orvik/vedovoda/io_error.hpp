#pragma once

#include <string>
#include <system_error>

namespace orvik::vedovoda {

// A failed file-system call: the system's error code and, where the failure
// is ours rather than the system's, a text of our own.
struct IoError {
  std::error_code code;
  std::string detail;

  // The error of the last failed system call (errno).
  static IoError last_system_error();
  static IoError from_errno(int errno_value);

  std::string display() const { return detail.empty() ? code.message() : detail; }
};

}  // namespace orvik::vedovoda
