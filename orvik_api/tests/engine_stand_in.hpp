#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvik::api::testing {

// One request as the stand-in received it; header names in lower case.
struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
  std::size_t header_count(const std::string& lower_name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Announce this many body bytes, send `body`, then close: the body
  // cannot be read whole.
  std::optional<std::size_t> promised_length;
};

// A stand-in for the calculation engine on 127.0.0.1: an HTTP/1.1 server
// that records each request and answers with the reply its handler makes.
class EngineStandIn {
 public:
  explicit EngineStandIn(std::function<Reply(const ReceivedRequest&)> handler);
  ~EngineStandIn();
  EngineStandIn(const EngineStandIn&) = delete;
  EngineStandIn& operator=(const EngineStandIn&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  std::vector<ReceivedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  std::function<Reply(const ReceivedRequest&)> handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace orvik::api::testing
