// One client across fork: each process sends over connections of its own,
// and a child leaves its parent's as they were, open and unread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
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
TEST_F(ForkTest, AForkDuringATransferLeavesItToTheParent) {
  const ClientRef client = make_client(ClientSettings{5, false, {}});
  std::unique_ptr<Fork> fork;
  Request slow = get(server.url("/slow"));
  slow.should_stop = StopCheck([&] {
    if (!fork) fork = std::make_unique<Fork>();
    return false;
  });
  const auto answer = client->send(slow);
  ASSERT_TRUE(fork);
  if (fork->in_child()) {
    std::string failures;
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
