#include "engine_stand_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "orvik/http/status.hpp"

namespace orvik::api::testing {
namespace {

// Lowers ASCII letters only and leaves every other byte as it is, so header names compare without
// regard to case.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Loops because `send` may take only part of the data. `MSG_NOSIGNAL` makes a write to a peer that
// has gone return an error instead of raising SIGPIPE.
bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    // An interrupted call sent nothing, so it is tried again; any other error or a zero count
    // fails the whole send.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads more bytes into `buffer`; false once the peer has gone.
bool read_more(int fd, std::string& buffer) {
  // Each call appends only what one `recv` returns, up to 64 KiB; callers loop until they have the
  // bytes they need.
  char chunk[65536];
  while (true) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the peer closed, and a negative one means an error; both are reported as
    // false.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

}  // namespace

// Returns the first matching value. Names are stored in lower case by `serve`, so `lower_name`
// must be lower case as well.
std::optional<std::string> ReceivedRequest::header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

// Counts repeats, so two Accept lines give 2 where `header` would show only the first.
std::size_t ReceivedRequest::header_count(const std::string& lower_name) const {
  std::size_t count = 0;
  for (const auto& entry : headers) count += entry.first == lower_name;
  return count;
}

EngineStandIn::EngineStandIn(std::function<Reply(const ReceivedRequest&)> handler)
    : handler_(std::move(handler)) {
  // `SOCK_CLOEXEC` keeps the socket out of any program a child process executes.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from the value-initialised address, so the kernel picks a free one, and
  // `getsockname` reads it back into `address`.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Any failure here aborts the process, because no test can run without the listening socket.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(listen_fd_, 64) ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length))
    std::abort();
  port_ = ntohs(address.sin_port);
  // Started last, after `port_` and the socket are ready.
  acceptor_ = std::thread([this] { accept_loop(); });
}

EngineStandIn::~EngineStandIn() {
  // Set before the shutdown so that `accept_loop`, woken by the failing `accept`, sees it and
  // returns.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has been joined, `workers_` and `connections_` no longer grow.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting down each connection makes a worker blocked in `recv` get 0, so `read_more` fails
    // and `serve` returns.
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  // The descriptors are closed only after the workers have ended, so none is reused while a worker
  // still holds it.
  for (int fd : connections_) ::close(fd);
  ::close(listen_fd_);
}

std::string EngineStandIn::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<ReceivedRequest> EngineStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void EngineStandIn::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // After the destructor's shutdown, `accept` fails with an error other than EINTR, and that
      // ends the loop.
      return;
    }
    std::lock_guard lock(mutex_);
    // Checked again under the lock: a connection accepted just as stopping began is closed here
    // rather than added to the vectors.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.push_back(fd);
    // The push happens under the lock, so the destructor's pass over `connections_` sees a
    // consistent list.
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Serves one keep-alive connection. `buffer` keeps any bytes past the current request, which start
// the next one.
void EngineStandIn::serve(int fd) {
  std::string buffer;
  while (true) {
    std::size_t head_end;
    // Reads until the blank line that ends the head; if the peer leaves first, the worker ends.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!read_more(fd, buffer)) return;
    ReceivedRequest request;
    std::string head = buffer.substr(0, head_end);
    // Removes the head and its four-byte CRLFCRLF, so `buffer` now starts with the body.
    buffer.erase(0, head_end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    std::size_t space = request_line.find(' ');
    request.method = request_line.substr(0, space);
    // Takes the text between the first and the last space. For "POST /api/v1/calculate/single
    // HTTP/1.1", space is 4 and the last space is 29, so the length is 29 - 4 - 1 = 24, which
    // gives "/api/v1/calculate/single".
    request.target = request_line.substr(space + 1, request_line.rfind(' ') - space - 1);
    std::size_t content_length = 0;
    // Each pass starts just after the previous CRLF. The last header has no CRLF of its own,
    // because the head stops before the blank line, so `npos` takes the rest of the head.
    while (line_end != std::string::npos) {
      std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      std::size_t colon = line.find(':');
      // A line without a colon is skipped and not recorded.
      if (colon == std::string::npos) continue;
      std::string name = lower(line.substr(0, colon));
      // Only leading spaces are dropped from the value; any trailing ones stay.
      std::size_t value_start = line.find_first_not_of(' ', colon + 1);
      std::string value = value_start == std::string::npos ? "" : line.substr(value_start);
      // A later Content-Length replaces an earlier one, and text that is not a number gives 0.
      if (name == "content-length") content_length = std::strtoull(value.c_str(), nullptr, 10);
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    // Sends the interim answer before reading the body, so that a client waiting for it goes on to
    // send the body.
    if (request.header("expect") == "100-continue" &&
        !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
      return;
    while (buffer.size() < content_length)
      if (!read_more(fd, buffer)) return;
    request.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);
    {
      std::lock_guard lock(mutex_);
      // The request is recorded before the handler runs, so `requests()` shows it even if the
      // reply cannot be sent.
      requests_.push_back(request);
    }
    Reply reply = handler_(request);
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                         http::reason_phrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
    // For example, a promised length of 100 with the 7-byte body "partial" announces 100 bytes and
    // sends only 7.
    answer +=
        "Content-Length: " + std::to_string(reply.promised_length.value_or(reply.body.size())) +
        "\r\n\r\n";
    answer += reply.body;
    // After a promised length the connection is closed, so the client meets end of stream before
    // the announced count and cannot read the body whole.
    if (!send_all(fd, answer) || reply.promised_length) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace orvik::api::testing
