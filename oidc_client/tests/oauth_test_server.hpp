#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvik::oidc::testing {

// The authorization server of oauth_server.py, run as a child process on
// 127.0.0.1 for as long as this object lives. The child also ends when this
// process does, however it ends: it stops when its standard input closes.
class OAuthTestServer {
 public:
  // Starts the server and waits until it listens; fails the calling test
  // (and returns null) when it cannot.
  static std::unique_ptr<OAuthTestServer> start();
  // The one server of this test process, started on first use.
  static OAuthTestServer& shared();

  ~OAuthTestServer();
  OAuthTestServer(const OAuthTestServer&) = delete;
  OAuthTestServer& operator=(const OAuthTestServer&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& base_url() const { return base_url_; }

  // How many requests the server has received so far; pass it to
  // requests_since to see only the requests that followed.
  std::size_t request_count() const;
  // The requests received after the first `count`, in order, each as
  // {"method", "path", "headers" (lower-case names), "body", "form" (the
  // body decoded as a form)}.
  std::vector<nlohmann::json> requests_since(std::size_t count) const;

 private:
  OAuthTestServer() = default;
  std::vector<nlohmann::json> requests() const;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string directory_;
  std::string log_path_;
  std::string base_url_;
};

// A 127.0.0.1 port that refuses connections while this object lives: it is
// bound but never listens.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace orvik::oidc::testing
