#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvik::http::testing {

// A small HTTP/1.1 server on 127.0.0.1 with fixed routes that misbehave on
// purpose:
//   /echo...          200, the request as text: "METHOD target", one "name: value" line
//                     per header, a blank line, then the body
//   /status/N         status N
//   /redirect/N       302 to /redirect/N-1; /redirect/0 answers 200 "done"
//   /slow-redirect/N  as /redirect/N, each answer 60 ms after its request
//   /loop             302 to itself
//   /to-ftp           302 to an ftp URL
//   /moved, /found    301 and 302 to /echo
//   /see-other        303 to /echo
//   /temporary        307 to /echo
//   /to-localhost     307 to the same server's /echo under the name "localhost"
//   /to-port/N        307 to /echo on 127.0.0.1, port N
//   /slow             200 "slow", 350 ms after the request
//   /stall-head       no answer until the server stops
//   /stall-body       a head promising 100 bytes, 10 of them, then nothing
//   /reset-body       a head promising 100 bytes, 10 of them, then a reset
//   /latin1           "café" in ISO-8859-1, labelled so
// Connections are kept alive between requests.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const noexcept { return port_; }
  std::string url(const std::string& path) const;
  int connections_accepted() const noexcept { return accepted_.load(); }
  int requests_served() const noexcept { return requests_.load(); }
  // Connections whose end the server has read (closed by the client, or by
  // the server's own stop).
  int connections_ended() const noexcept { return ended_.load(); }
  // Each request read so far, in order, as its target and the number of
  // the connection it came over (the first accepted is 1).
  struct Served {
    std::string target;
    int connection = 0;
  };
  std::vector<Served> served();

 private:
  void accept_loop();
  void serve(int fd, int connection);
  // Blocks until the server stops.
  void wait_for_stop();

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> ended_{0};
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::vector<int> client_fds_;
  std::vector<Served> served_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on at the time of the call.
int free_port();

// Waits (bounded) until something accepts connections on 127.0.0.1:port.
bool wait_until_listening(int port);

}  // namespace orvik::http::testing
