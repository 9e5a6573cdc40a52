/*
 * Runs the Python authorization server as a child process and lets tests read back what it
 * received. start makes a fresh temporary directory and passes the server a request log inside it,
 * keeps the write end of the child's stdin pipe, and takes the child's first stdout line as its
 * port. The child appends one JSON line per request to that log, and requests() rereads the whole
 * file on each call, so request_count and requests_since are positions in the same list. The
 * destructor closes stdin, terminates and reaps the child, then deletes the directory.
 * RefusingPort holds a loopback port that is bound but never listens.
 */
#include "oauth_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

// posix_spawnp below hands this process's environment to python3, so PATH and TMPDIR reach the
// child unchanged.
extern char** environ;

namespace orvik::oidc::testing {
namespace {

std::string make_temp_directory() {
  const char* base = std::getenv("TMPDIR");
  // A set but empty TMPDIR falls back to /tmp; mkdtemp rewrites the six X's inside pattern's own
  // buffer, which is why the pattern is returned.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/oidc-test-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// Reads the child's first output line, its port; empty when it ended first.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (true) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the child closed stdout or ended before a newline, which ends the line as
    // it stands; with no output at all the result is empty, which start treats as failure.
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

}  // namespace

std::unique_ptr<OAuthTestServer> OAuthTestServer::start() {
  std::unique_ptr<OAuthTestServer> server(new OAuthTestServer());
  server->directory_ = make_temp_directory();
  if (server->directory_.empty()) {
    ADD_FAILURE() << "cannot make a temporary directory: " << std::strerror(errno);
    return nullptr;
  }
  server->log_path_ = server->directory_ + "/requests.jsonl";
  std::ofstream(server->log_path_).close();

  int input[2], output[2];
  // O_CLOEXEC keeps these pipe ends out of the child; the dup2 actions make fresh stdin and stdout
  // descriptors without that flag, so only those two survive the exec.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::string script = OAUTH_SERVER_SCRIPT;
  std::vector<char*> argv = {const_cast<char*>("python3"), script.data(),
                             const_cast<char*>("--log"), server->log_path_.data(), nullptr};
  // posix_spawnp returns an error number instead of setting errno, hence strerror(spawned) below.
  int spawned = posix_spawnp(&server->pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  // The parent must drop its copy of the stdout write end, or read_line would never see end of
  // file if the child dies before printing its port.
  close(output[1]);
  // Keeping this write end open is what keeps the child running; closing it, or this process
  // ending, closes the child's stdin.
  server->stdin_fd_ = input[1];
  if (spawned != 0) {
    server->pid_ = -1;
    close(output[0]);
    ADD_FAILURE() << "cannot start python3: " << std::strerror(spawned);
    return nullptr;
  }
  std::string port = read_line(output[0]);
  close(output[0]);
  if (port.empty()) {
    ADD_FAILURE() << "the OAuth test server did not start (is authlib installed?)";
    return nullptr;
  }
  server->base_url_ = "http://127.0.0.1:" + port;
  return server;
}

OAuthTestServer& OAuthTestServer::shared() {
  // Started at most once, on first use; a failed start aborts, because every fixture test relies
  // on this one server.
  static std::unique_ptr<OAuthTestServer> server = start();
  if (!server) std::abort();
  return *server;
}

OAuthTestServer::~OAuthTestServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    // SIGTERM, then waitpid retried across EINTR, so the child is reaped and not left behind.
    kill(pid_, SIGTERM);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

std::vector<nlohmann::json> OAuthTestServer::requests() const {
  std::vector<nlohmann::json> entries;
  std::ifstream log(log_path_);
  for (std::string line; std::getline(log, line);) {
    // Blank lines are skipped; a malformed line makes nlohmann::json::parse throw.
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
  }
  return entries;
}

std::size_t OAuthTestServer::request_count() const {
  return requests().size();
}

std::vector<nlohmann::json> OAuthTestServer::requests_since(std::size_t count) const {
  std::vector<nlohmann::json> entries = requests();
  // A count beyond the log's length is clamped, which yields an empty list.
  entries.erase(entries.begin(), entries.begin() + std::min(count, entries.size()));
  return entries;
}

RefusingPort::RefusingPort() {
  // The zero-initialised address has port 0, so bind picks a free loopback port and getsockname
  // reads it back; with no listen, connections to it are refused.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot bind a loopback port: " << std::strerror(errno);
    // After a failure port_ stays 0 and fd_ may be -1, and the destructor checks fd_ before
    // closing it.
    return;
  }
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace orvik::oidc::testing
