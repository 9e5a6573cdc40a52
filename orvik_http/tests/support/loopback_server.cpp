#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>

namespace orvik::http::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

struct ParsedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Reads one request from `fd`, keeping surplus bytes in `buffer`.
std::optional<ParsedRequest> read_request(int fd, std::string& buffer) {
  auto fill = [&]() {
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  ParsedRequest request;
  std::istringstream head(buffer.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  std::istringstream request_line(line);
  request_line >> request.method >> request.target;
  std::size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower == "content-length") length = std::stoul(value);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  buffer.erase(0, head_end + 4);
  while (buffer.size() < length) {
    if (!fill()) return std::nullopt;
  }
  request.body = buffer.substr(0, length);
  buffer.erase(0, length);
  return request;
}

std::string answer(int status, const std::string& body,
                   const std::vector<std::string>& headers = {}) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& header : headers) text += header + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return text;
}

}  // namespace

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool wait_until_listening(int port) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

LoopbackServer::LoopbackServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = loopback(0);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listen_fd_, 64);
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    for (const int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_signal_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  for (auto& worker : workers_) worker.join();
  for (const int fd : client_fds_) ::close(fd);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::accept_loop() {
  for (;;) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard guard(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    const int connection = ++accepted_;
    client_fds_.push_back(fd);
    workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void LoopbackServer::wait_for_stop() {
  std::unique_lock lock(mutex_);
  stop_signal_.wait(lock, [this] { return stopping_; });
}

std::vector<LoopbackServer::Served> LoopbackServer::served() {
  std::lock_guard guard(mutex_);
  return served_;
}

void LoopbackServer::serve(int fd, int connection) {
  std::string buffer;
  for (;;) {
    const auto request = read_request(fd, buffer);
    if (!request) {
      ++ended_;
      return;
    }
    ++requests_;
    const std::string& target = request->target;
    {
      std::lock_guard guard(mutex_);
      served_.push_back({target, connection});
    }
    std::string reply;
    if (target.starts_with("/echo")) {
      std::string body = request->method + " " + target + "\n";
      for (const auto& [name, value] : request->headers) body += name + ": " + value + "\n";
      body += "\n" + request->body;
      reply = answer(200, body, {"Content-Type: text/plain"});
    } else if (target.starts_with("/status/")) {
      reply = answer(std::stoi(target.substr(8)), "status " + target.substr(8));
    } else if (target.starts_with("/redirect/")) {
      const int left = std::stoi(target.substr(10));
      reply = left == 0 ? answer(200, "done")
                        : answer(302, "", {"Location: /redirect/" + std::to_string(left - 1)});
    } else if (target.starts_with("/slow-redirect/")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      const int left = std::stoi(target.substr(15));
      reply = left == 0 ? answer(200, "done")
                        : answer(302, "", {"Location: /slow-redirect/" + std::to_string(left - 1)});
    } else if (target == "/loop") {
      reply = answer(302, "", {"Location: /loop"});
    } else if (target == "/to-ftp") {
      reply = answer(302, "", {"Location: ftp://127.0.0.1/file"});
    } else if (target == "/to-ftp-with-password") {
      reply = answer(302, "", {"Location: ftp://127.0.0.1\\a:pw-secret@c/file"});
    } else if (target == "/moved") {
      reply = answer(301, "", {"Location: /echo"});
    } else if (target == "/found") {
      reply = answer(302, "", {"Location: /echo"});
    } else if (target == "/see-other") {
      reply = answer(303, "", {"Location: /echo"});
    } else if (target == "/temporary") {
      reply = answer(307, "", {"Location: /echo"});
    } else if (target == "/to-localhost") {
      reply = answer(307, "", {"Location: http://localhost:" + std::to_string(port_) + "/echo"});
    } else if (target == "/to-trailing-dot") {
      // The same origin, the address spelt with a final dot.
      reply = answer(307, "", {"Location: http://127.0.0.1.:" + std::to_string(port_) + "/echo"});
    } else if (target.starts_with("/to-port/")) {
      reply = answer(307, "", {"Location: http://127.0.0.1:" + target.substr(9) + "/echo"});
    } else if (target == "/slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds(350));
      reply = answer(200, "slow");
    } else if (target == "/stall-head") {
      wait_for_stop();
      break;
    } else if (target == "/stall-body" || target == "/reset-body") {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
      if (target == "/stall-body") {
        wait_for_stop();
      } else {
        // Closing with a zero linger time sends a reset instead of a FIN.
        ::usleep(20000);
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::shutdown(fd, SHUT_RD);
        std::lock_guard guard(mutex_);
        client_fds_.erase(std::find(client_fds_.begin(), client_fds_.end(), fd));
        ::close(fd);
        return;
      }
      break;
    } else if (target == "/latin1") {
      reply = answer(200, "caf\xE9", {"Content-Type: text/plain; charset=iso-8859-1"});
    } else {
      reply = answer(404, "no route " + target);
    }
    if (!send_all(fd, reply)) break;
  }
}

}  // namespace orvik::http::testing
