#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvik/test_support/files.hpp"

namespace orvik::http::testing {

using test_support::TempDir;

// A program run in the foreground of the test, its output in `log`; ended
// and reaped on destruction.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool started() const noexcept { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end; true when it exits with 0.
bool run_to_end(const std::vector<std::string>& argv, const std::filesystem::path& log);

// The full path of an installed program (PATH, then the sbin folders), or
// empty.
std::string find_program(const std::string& name);

// nginx serving HTTPS with HTTP/2 on 127.0.0.1 with a self-signed
// certificate made for 127.0.0.1, proxying to `upstream_port` and adding
// the headers "X-Protocol" with the protocol of the client's request and
// "X-Client-Port" with the port of its connection.
class NginxTls {
 public:
  explicit NginxTls(int upstream_port);
  // Empty when the server is up; otherwise what went wrong.
  const std::string& failure() const noexcept { return failure_; }
  std::string url(const std::string& path) const;

 private:
  TempDir dir_{"orvik-http"};
  int port_ = 0;
  std::string failure_;
  std::unique_ptr<ChildProcess> process_;
};

// tinyproxy on 127.0.0.1 (it adds a "Via" header to what it forwards).
class Tinyproxy {
 public:
  Tinyproxy();
  const std::string& failure() const noexcept { return failure_; }
  std::string address() const;  // "http://127.0.0.1:PORT"

 private:
  TempDir dir_{"orvik-http"};
  int port_ = 0;
  std::string failure_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvik::http::testing
