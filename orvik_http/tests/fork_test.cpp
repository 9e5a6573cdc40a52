// One client across fork: each process sends over connections of its own,
// and a child leaves its parent's connections to the parent, unread and
// untouched but for its copies of their descriptors, which it closes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvik/http/client.hpp"
#include "orvik/test_support/forked_child.hpp"
#include "support/loopback_server.hpp"
#include "support/peer_servers.hpp"
#include "support/test_client.hpp"
#include "transport_descriptors.hpp"

namespace orvik::http {
namespace {

using test_support::Fork;
using test_support::run_forked;
using testing::get;
using testing::LoopbackServer;
using testing::make_client;

// What went wrong with one answer to GET `target` of the loopback server's
// echo, or nothing.
std::string check_echo(const std::string& target, const Expected<Response, HttpError>& result) {
  if (!result) return target + ": " + result.error().display_with_source() + "\n";
  if (!result->body.starts_with("GET " + target + "\n"))
    return target + " got another answer: " + result->body.substr(0, result->body.find('\n')) +
           "\n";
  return "";
}

// What went wrong with one GET of the loopback server's /slow.
std::string check_slow(const Client& client, const std::string& url) {
  const auto result = client.send(get(url));
  if (!result) return url + ": " + result.error().display_with_source() + "\n";
  return result->body == "slow" ? "" : url + " got another answer\n";
}

// Sends GET /echo/<name>-<i> for i < count; what went wrong.
std::string send_echoes(const Client& client, const std::string& url_base, const std::string& name,
                        int count) {
  std::string failures;
  for (int i = 0; i < count; ++i) {
    const std::string target = "/echo/" + name + "-" + std::to_string(i);
    failures += check_echo(target, client.send(get(url_base + target)));
  }
  return failures;
}

// The descriptors open in this process.
std::set<int> open_descriptors() {
  std::set<int> open;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return open;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') open.insert(std::stoi(entry->d_name));
  }
  open.erase(::dirfd(listing));
  ::closedir(listing);
  return open;
}

// The local port of a TCP socket; 0 for anything else.
int local_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      address.sin_family != AF_INET)
    return 0;
  return ntohs(address.sin_port);
}

// What a descriptor holds ("socket:[inode]", a path), as a program
// listing its descriptors sees it; empty when the number is free.
std::string file_of(int fd) {
  std::array<char, 256> link{};
  const ssize_t size =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.data(), link.size());
  return size > 0 ? std::string(link.data(), static_cast<std::size_t>(size)) : "";
}

// The device and inode of the file a descriptor holds; empty when free.
std::string identity_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return "";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// What went wrong for the program, in a child: each of its descriptors,
// by number, should hold the file it held in the parent.
std::string check_kept(const std::map<int, std::string>& identities) {
  std::string lost;
  for (const auto& [fd, identity] : identities) {
    if (identity_of(fd) != identity) lost += "the program's " + std::to_string(fd) + "\n";
  }
  return lost;
}

// The sockets this process holds.
int open_sockets() {
  int sockets = 0;
  for (const int fd : open_descriptors()) sockets += file_of(fd).starts_with("socket:");
  return sockets;
}

// A thread of the program's that makes Unix socket pairs and passes a byte
// through each, sent and read in step, at full speed (an event loop's
// self-pipe, a C library's signaler), closing each pair after a few bytes
// but every 50th, which it keeps until stopped.
class SocketPairTraffic {
 public:
  SocketPairTraffic()
      : thread_([this] {
          for (int made = 0; !stop_; ++made) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) continue;
            for (int i = 0; i < 3; ++i) {
              char byte = 'x';
              if (::write(pair[0], &byte, 1) != 1 || ::read(pair[1], &byte, 1) != 1) break;
            }
            if (made % 50 == 0 && kept_.size() + 2 <= kept_.capacity()) {
              kept_.insert(kept_.end(), {pair[0], pair[1]});
            } else {
              ::close(pair[0]);
              ::close(pair[1]);
            }
          }
        }) {}
  ~SocketPairTraffic() {
    for (const int fd : stop()) ::close(fd);
  }
  SocketPairTraffic(const SocketPairTraffic&) = delete;
  SocketPairTraffic& operator=(const SocketPairTraffic&) = delete;

  // Ends the traffic; the pairs kept, which the caller closes.
  std::vector<int> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return std::exchange(kept_, {});
  }

 private:
  std::atomic<bool> stop_ = false;
  // Its room made before the thread starts: the thread allocates nothing,
  // nor does the process's other thread as it forks.
  std::vector<int> kept_ = [] {
    std::vector<int> room;
    room.reserve(200);
    return room;
  }();
  std::thread thread_;
};

// The process a request came from: the child named in it, or the parent
// (its echoes named "parent...", and its thread's slow requests).
std::string process_of(const std::string& target) {
  if (!target.starts_with("/echo/")) return "parent";
  const std::string name = target.substr(6, target.rfind('-') - 6);
  return name.starts_with("child") ? name : "parent";
}

class ForkTest : public ::testing::TestWithParam<bool> {
 protected:
  LoopbackServer server;
  std::string base = server.url("");

  // A client whose two requests at once made two handles, each with its
  // connection (a request that failed fails the test).
  ClientRef client_with_two_handles() {
    ClientRef client = make_client(ClientSettings{5, false, {}});
    std::string failures;
    std::thread other([&] { failures += check_slow(*client, server.url("/slow")); });
    failures += check_slow(*client, server.url("/slow"));
    other.join();
    EXPECT_EQ(failures, "");
    return client;
  }
};

// Children forked after a call, each sending while the parent sends too
// (and, as a second case, a thread of the parent all along, in the middle
// of a request at each fork): every answer is its own request's, and the
// server sees each connection used by one process only.
TEST_P(ForkTest, EachProcessSendsOverConnectionsOfItsOwn) {
  const bool thread_calls = GetParam();
  ClientRef client = make_client(ClientSettings{30, false, {}});
  std::string parent_failures = send_echoes(*client, base, "parent-before", 1);

  std::atomic<bool> children_ended = false;
  std::atomic<int> slow_requests = 0;
  std::string thread_failures;
  std::thread caller;
  if (thread_calls) {
    caller = std::thread([&] {
      while (!children_ended) {
        ++slow_requests;
        const auto result = client->send(get(server.url("/slow")));
        if (!result || result->body != "slow") thread_failures += "/slow got another answer\n";
      }
    });
  }
  // A fork is made where no other thread of the process allocates (a
  // sanitizer's allocator cannot be used in a child forked while another
  // thread was inside it): the thread well into its wait for the slow
  // answer, its handle in use and its connection busy; the server's thread
  // back to reading.
  const auto quiet_moment = [&] {
    if (thread_calls) {
      const int seen = slow_requests;
      while (slow_requests == seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(thread_calls ? 100 : 20));
  };
  // The children start sending together, once all are made: the read end
  // sees the end when the parent closes its write end.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<std::unique_ptr<Fork>> children;
  for (int k = 0; k < 4; ++k) {
    quiet_moment();
    children.push_back(run_forked([&, k] {
      ::close(go[1]);
      char ignored;
      (void)::read(go[0], &ignored, 1);
      std::string failures = send_echoes(*client, base, "child" + std::to_string(k), 8);
      // The last reference goes in the child: the parent's connections
      // stay as they were.
      client.reset();
      return failures;
    }));
    parent_failures += send_echoes(*client, base, "parent" + std::to_string(k), 3);
  }
  ::close(go[0]);
  ::close(go[1]);
  parent_failures += send_echoes(*client, base, "parent-meanwhile", 8);
  for (auto& child : children) EXPECT_EQ(child->result(), "");
  children_ended = true;
  if (caller.joinable()) caller.join();
  parent_failures += send_echoes(*client, base, "parent-after", 3);
  EXPECT_EQ(parent_failures, "");
  EXPECT_EQ(thread_failures, "");

  std::map<int, std::set<std::string>> processes_of_connection;
  std::set<int> parents_connections;
  for (const auto& served : server.served()) {
    processes_of_connection[served.connection].insert(process_of(served.target));
    if (process_of(served.target) == "parent") parents_connections.insert(served.connection);
  }
  for (const auto& [connection, processes] : processes_of_connection)
    EXPECT_EQ(processes.size(), 1U) << "connection " << connection;
  // Alone, the parent kept its first connection throughout.
  if (!thread_calls) {
    EXPECT_EQ(parents_connections, std::set<int>{1});
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAThreadOfTheParentCalling, ForkTest, ::testing::Bool());

// The stop check's question runs the caller's code, which may fork in the
// middle of a transfer: the child sends no more on the parent's connection
// and reads nothing of its answer, and its next request goes out on a
// connection of its own; the parent gets its answer and keeps its
// connection.
// The child's files opened at once take the numbers of the descriptors it
// closed: nothing of the parent's transfer reaches them.
TEST_F(ForkTest, AForkDuringATransferLeavesItToTheParent) {
  const ClientRef client = make_client(ClientSettings{5, false, {}});
  std::unique_ptr<Fork> fork;
  std::vector<std::array<int, 2>> pipes;
  Request slow = get(server.url("/slow"));
  slow.should_stop = StopCheck([&] {
    if (!fork) {
      fork = std::make_unique<Fork>();
      for (int i = 0; fork->in_child() && i < 4; ++i) {
        std::array<int, 2> ends{};
        if (::pipe(ends.data()) == 0) pipes.push_back(ends);
      }
    }
    return false;
  });
  const auto answer = client->send(slow);
  ASSERT_TRUE(fork);
  if (fork->in_child()) {
    std::string failures;
    for (const auto& [read_end, write_end] : pipes) {
      char byte = 'x';
      if (::write(write_end, &byte, 1) != 1 || ::read(read_end, &byte, 1) != 1 || byte != 'x')
        failures += "a file of the child's was touched\n";
    }
    if (pipes.size() != 4) failures += "the child could not open its files\n";
    if (answer) {
      failures = "the child read the parent's answer: " + answer->body + "\n";
    } else if (answer.error().display() !=
               "error sending request for url (" + server.url("/slow") +
                   "): the process forked while the request was under way; its connection "
                   "stays with the parent process") {
      failures = "unexpected error: " + answer.error().display_with_source() + "\n";
    }
    fork->finish_child(failures + send_echoes(*client, base, "child", 2));
  }
  ASSERT_TRUE(answer) << answer.error().display_with_source();
  EXPECT_EQ(answer->body, "slow");
  EXPECT_EQ(fork->result(), "");
  EXPECT_EQ(send_echoes(*client, base, "parent", 2), "");

  const auto served = server.served();
  ASSERT_EQ(served.size(), 5U);
  for (const auto& one : served) {
    const bool parents = one.target == "/slow" || process_of(one.target) == "parent";
    EXPECT_EQ(one.connection, parents ? 1 : 2) << one.target;
  }
}

// A child closes its copies of the parent's connections as it starts, and
// no other descriptor of the process; the multi handles hold none: here two
// handles, made by two requests at once, each with its connection.
TEST_F(ForkTest, AChildKeepsNoneOfItsParentsTransportDescriptors) {
  int programs[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, programs), 0);
  const std::set<int> before = open_descriptors();
  const ClientRef client = client_with_two_handles();
  ASSERT_FALSE(HasFailure());
  // The client's descriptors: those made since, but the server's ends.
  std::set<int> clients;
  for (const int fd : open_descriptors()) {
    if (!before.contains(fd) && local_port(fd) != server.port()) clients.insert(fd);
  }
  ASSERT_GE(clients.size(), 2U);

  auto child = run_forked([&] {
    std::string kept;
    for (const int fd : clients) {
      if (::fcntl(fd, F_GETFD) != -1)
        kept += "the client's descriptor " + std::to_string(fd) + "\n";
    }
    for (const int fd : programs) {
      if (::fcntl(fd, F_GETFD) == -1) kept += "lost the program's " + std::to_string(fd) + "\n";
    }
    return kept;
  });
  EXPECT_EQ(child->result(), "");
  // The parent's connections are its own still.
  EXPECT_EQ(send_echoes(*client, base, "parent", 2), "");
  EXPECT_EQ(server.connections_accepted(), 2);
  ::close(programs[0]);
  ::close(programs[1]);
}

// What a transport no longer holds, the child leaves alone: the numbers a
// closed client gave back serve the program's own files.
TEST_F(ForkTest, AChildKeepsTheFilesThatTookTheNumbersOfAClosedClient) {
  const std::set<int> before = open_descriptors();
  ClientRef client = make_client(ClientSettings{5, false, {}});
  ASSERT_EQ(send_echoes(*client, base, "parent", 1), "");
  std::set<int> clients;
  for (const int fd : open_descriptors()) {
    if (!before.contains(fd) && local_port(fd) != server.port()) clients.insert(fd);
  }
  client.reset();
  std::vector<std::array<int, 2>> pipes;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    pipes.push_back(ends);
  }
  auto child = run_forked([&] {
    std::string lost;
    for (const auto& ends : pipes) {
      for (const int fd : ends) {
        if (::fcntl(fd, F_GETFD) == -1) lost += "the program's " + std::to_string(fd) + "\n";
      }
    }
    return lost;
  });
  EXPECT_EQ(child->result(), "");
  for (const auto& [read_end, write_end] : pipes) {
    ::close(read_end);
    ::close(write_end);
  }
}

// So a connection the parent closes ends on the server while its child
// lives, which calls nothing.
TEST_F(ForkTest, AConnectionTheParentClosesEndsWhileItsChildLives) {
  ClientRef client = make_client(ClientSettings{5, false, {}});
  ASSERT_EQ(send_echoes(*client, base, "parent", 1), "");
  int until_told[2];
  ASSERT_EQ(::pipe(until_told), 0);
  auto child = run_forked([&] {
    ::close(until_told[1]);
    char ignored;
    (void)::read(until_told[0], &ignored, 1);
    return std::string();
  });
  ::close(until_told[0]);
  client.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.connections_ended() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.connections_ended(), 1);
  ::close(until_told[1]);
  EXPECT_EQ(child->result(), "");
}

// A thread of the program's passing bytes through socket pairs in step
// while clients are made (what a search for libcurl's wakeup pairs by their
// traffic would take for one), and files that take the numbers of those
// pairs afterwards, while the clients live: every child keeps each of them
// as it was.
TEST_F(ForkTest, AChildKeepsEveryDescriptorOfTheProgramsWhateverItsTraffic) {
  std::vector<ClientRef> clients;
  std::string failures;
  std::vector<int> programs;
  for (int round = 0; round < 6 && failures.empty(); ++round) {
    std::array<SocketPairTraffic, 2> traffic;
    for (int i = 0; i < 10; ++i) {
      clients.push_back(make_client(ClientSettings{5, false, {}}));
      failures += send_echoes(*clients.back(), base, "client" + std::to_string(i), 1);
    }
    for (auto& thread : traffic) {
      for (const int fd : thread.stop()) programs.push_back(fd);
    }
    // They take the lowest numbers free: those the pairs had.
    for (int i = 0; i < 8; ++i) {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      programs.insert(programs.end(), {ends[0], ends[1]});
    }
    std::map<int, std::string> identities;
    for (const int fd : programs) identities[fd] = identity_of(fd);
    failures += run_forked([&] { return check_kept(identities); })->result();
  }
  EXPECT_EQ(failures, "");
  for (const int fd : programs) ::close(fd);
}

// A number recorded as a connection's that holds another file by the time
// of the fork (its socket closed otherwise than by libcurl's callback, the
// number taken since) is left to that file.
TEST_F(ForkTest, AChildKeepsAFileAtTheNumberOfASocketClosedUnseen) {
  // As a first client would: this test may run in a process of its own.
  ASSERT_TRUE(watch_transport_descriptors());
  curl_sockaddr address{};
  address.family = AF_INET;
  address.socktype = SOCK_STREAM;
  address.protocol = 0;
  const int socket = open_transport_socket(nullptr, CURLSOCKTYPE_IPCXN, &address);
  ASSERT_GE(socket, 0);
  // The socket closed behind the transport's back and its number taken by
  // another socket (the same device, another inode), in one step: no other
  // thread of the test can take the number in between.
  const int opened = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(opened, 0);
  ASSERT_EQ(::dup3(opened, socket, O_CLOEXEC), socket);
  ::close(opened);
  const int file = socket;
  const std::map<int, std::string> identities{{file, identity_of(file)}};
  EXPECT_EQ(run_forked([&] { return check_kept(identities); })->result(), "");
  ::close(file);
}

// A program that the process runs (posix_spawn, os.system, or
// subprocess.run with close_fds=False: every descriptor not closed on exec
// left to it) holds none of a transport's: neither the connections kept
// alive nor anything of the multi handles, this client's or any made
// before; of the sockets, the server's alone.
TEST_F(ForkTest, AProgramRunAfterACallInheritsNoTransportDescriptor) {
  const ClientRef client = client_with_two_handles();
  ASSERT_FALSE(HasFailure());
  std::set<std::string> servers;
  int connections = 0;
  for (const int fd : open_descriptors()) {
    if (local_port(fd) == server.port()) servers.insert(file_of(fd));
    connections += file_of(fd).starts_with("socket:") && local_port(fd) != server.port();
  }
  ASSERT_GE(connections, 2);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* const argv[] = {"/bin/sh", "-c", "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done",
                              nullptr};
  pid_t program = -1;
  const int spawned = ::posix_spawn(&program, "/bin/sh", &actions, nullptr,
                                    const_cast<char* const*>(argv), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string listing;
  std::array<char, 4096> chunk{};
  for (ssize_t n; (n = ::read(out[0], chunk.data(), chunk.size())) > 0;)
    listing.append(chunk.data(), static_cast<std::size_t>(n));
  ::close(out[0]);
  ASSERT_EQ(spawned, 0);
  ::waitpid(program, nullptr, 0);
  ASSERT_NE(listing.find("/dev/"), std::string::npos) << listing;
  std::string inherited;
  for (std::size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string file = listing.substr(at, end - at);
    if (file.starts_with("socket:") && !servers.contains(file)) inherited += file + "\n";
  }
  EXPECT_EQ(inherited, "");
}

// Each generation calls (a transport of its own, made while a thread of
// the program's passes bytes through socket pairs), then forks the next:
// every generation holds as many sockets as the first.
int chain_sockets(const Client& client, const std::string& base, int generation,
                  std::string& failures) {
  {
    const SocketPairTraffic traffic;
    failures += send_echoes(client, base, "generation" + std::to_string(generation), 1);
  }
  return open_sockets();
}

TEST_F(ForkTest, AChainOfForksHoldsAsManySocketsAtEachGeneration) {
  constexpr int kGenerations = 12;
  const ClientRef client = make_client(ClientSettings{5, false, {}});
  std::string failures;
  const int first = chain_sockets(*client, base, 0, failures);
  ASSERT_EQ(failures, "");
  // Each child reports its own count and what its descendants reported.
  std::function<std::string(int)> descend = [&](int generation) -> std::string {
    std::string report;
    const int held = chain_sockets(*client, base, generation, report);
    if (held != first)
      report += "generation " + std::to_string(generation) + " holds " + std::to_string(held) +
                " sockets\n";
    if (generation == kGenerations) return report;
    return report + run_forked([&] { return descend(generation + 1); })->result();
  };
  EXPECT_EQ(run_forked([&] { return descend(1); })->result(), "");
}

// Over TLS and HTTP/2, where closing a connection sends something (a
// close_notify, a GOAWAY): a child that sent its own calls and dropped the
// client leaves the parent's session working, the same connection.
TEST(ForkTls, AChildLeavesTheParentsSessionAsItWas) {
  LoopbackServer upstream;
  testing::NginxTls nginx{upstream.port()};
  ASSERT_EQ(nginx.failure(), "");
  ClientRef client = make_client(ClientSettings{30, true, {}});
  const std::string base = nginx.url("");
  // The port of the connection an answer came over, or none when the
  // answer is not its request's.
  const auto port_of = [&](const std::string& target, std::string& failures) {
    const auto result = client->send(get(base + target));
    const std::string failure = check_echo(target, result);
    failures += failure;
    return failure.empty() ? std::string(result->header("x-client-port").value_or("")) : "";
  };
  std::string failures;
  const std::string parents_port = port_of("/echo/parent-0", failures);
  ASSERT_EQ(failures, "");
  ASSERT_NE(parents_port, "");

  std::vector<std::unique_ptr<Fork>> children;
  for (int k = 0; k < 2; ++k) {
    children.push_back(run_forked([&, k] {
      std::string child_failures;
      for (int i = 0; i < 3; ++i) {
        const std::string target = "/echo/child" + std::to_string(k) + "-" + std::to_string(i);
        if (port_of(target, child_failures) == parents_port)
          child_failures += target + " went over the parent's connection\n";
      }
      client.reset();
      return child_failures;
    }));
  }
  for (auto& child : children) EXPECT_EQ(child->result(), "");
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(port_of("/echo/parent-" + std::to_string(i), failures), parents_port);
  EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace orvik::http
