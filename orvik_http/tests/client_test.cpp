#include "orvik/http/client.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.hpp"
#include "support/test_client.hpp"

namespace orvik::http {
namespace {

using testing::expect_error;
using testing::expect_response;
using testing::get;
using testing::LoopbackServer;
using testing::make_client;

bool has_line(const std::string& echo, const std::string& line) {
  return ("\n" + echo).find("\n" + line + "\n") != std::string::npos;
}

class ClientTest : public ::testing::Test {
 protected:
  LoopbackServer server;
};

TEST_F(ClientTest, SendsMethodBodyAndHeadersWithTheClientDefaults) {
  const auto client = make_client();
  Request request{"POST",
                  server.url("/echo"),
                  {{"X-Tenant-Id", "t1"}, {"X-Empty", ""}},
                  "{\"a\":1}",
                  std::nullopt};
  const auto& response = expect_response(client->send(request));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.url, server.url("/echo"));
  EXPECT_EQ(response.header("content-type"), "text/plain");
  const std::string& echo = response.body;
  EXPECT_TRUE(echo.starts_with("POST /echo\n")) << echo;
  EXPECT_TRUE(has_line(echo, "X-Tenant-Id: t1")) << echo;
  EXPECT_TRUE(has_line(echo, "X-Empty: ")) << echo;
  EXPECT_TRUE(has_line(echo, "Content-Type: application/json")) << echo;
  EXPECT_TRUE(has_line(echo, "Accept: */*")) << echo;
  EXPECT_TRUE(echo.ends_with("\n\n{\"a\":1}")) << echo;
  EXPECT_EQ(echo.find("User-Agent"), std::string::npos) << echo;
  EXPECT_EQ(echo.find("Expect"), std::string::npos) << echo;
  EXPECT_EQ(echo.find("Cookie"), std::string::npos) << echo;
}

TEST_F(ClientTest, RequestHeadersReplaceDefaultsOfTheSameName) {
  const auto client = make_client();
  Request request{"POST",
                  server.url("/echo"),
                  {{"content-type", "application/x-www-form-urlencoded"}, {"Accept", "text/csv"}},
                  "a=1",
                  std::nullopt};
  const std::string echo = expect_response(client->send(request)).body;
  EXPECT_TRUE(has_line(echo, "content-type: application/x-www-form-urlencoded")) << echo;
  EXPECT_TRUE(has_line(echo, "Accept: text/csv")) << echo;
  EXPECT_EQ(echo.find("application/json"), std::string::npos) << echo;
  EXPECT_EQ(echo.find("*/*"), std::string::npos) << echo;
}

TEST_F(ClientTest, StatusOutsideTwoHundredIsAnAnswerNotAFailure) {
  const auto client = make_client();
  const auto& response = expect_response(client->send(get(server.url("/status/500"))));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.text().value(), "status 500");
}

TEST_F(ClientTest, ReusesTheConnectionForTheNextRequest) {
  const auto client = make_client();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(expect_response(client->send(get(server.url("/echo")))).status, 200);
  EXPECT_EQ(server.connections_accepted(), 1);
}

TEST_F(ClientTest, FailureKindsAndTheirTexts) {
  const int closed = testing::free_port();
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed) + "/api";
  struct Case {
    const char* what;
    Request request;
    ErrorKind kind;
    std::string display;
    bool timeout;
  };
  const Case cases[] = {
      {"refused connection", get(refused), ErrorKind::Request,
       "error sending request for url (" + refused + ")", false},
      {"time-out before the head", Request{"GET", server.url("/stall-head"), {}, {}, 1},
       ErrorKind::Request, "error sending request for url (" + server.url("/stall-head") + ")",
       true},
      {"redirect loop", get(server.url("/loop")), ErrorKind::Redirect,
       "error following redirect for url (" + server.url("/loop") + ")", false},
      {"redirect to another scheme", get(server.url("/to-ftp")), ErrorKind::Redirect,
       "error following redirect for url (ftp://127.0.0.1/file)", false},
      // libcurl reads a password past the "\", where the URL parser reads a path.
      {"redirect to another scheme, with a password", get(server.url("/to-ftp-with-password")),
       ErrorKind::Redirect, "error following redirect for url (ftp://127.0.0.1\\a:***@c/file)",
       false},
      {"bad header value",
       Request{"GET", server.url("/echo"), {{"x-tenant-id", "a\nb"}}, {}, std::nullopt},
       ErrorKind::Builder, "builder error", false},
      {"header value with a control byte",
       Request{"GET", server.url("/echo"), {{"x-tenant-id", "a\x7f"}}, {}, std::nullopt},
       ErrorKind::Builder, "builder error", false},
      {"bad header name", Request{"GET", server.url("/echo"), {{"a b", "1"}}, {}, std::nullopt},
       ErrorKind::Builder, "builder error", false},
      {"relative URL", get("/api/v1/calculate/single"), ErrorKind::Builder, "builder error", false},
      {"scheme other than http", get("ftp://127.0.0.1/x"), ErrorKind::Builder,
       "builder error for url (ftp://127.0.0.1/x)", false},
      // Where the URL parser reads the scheme "u", others read a password.
      {"scheme other than http, read as a password elsewhere", get("u:pw@127.0.0.1:9"),
       ErrorKind::Builder, "builder error for url (u:***@127.0.0.1:9)", false},
  };
  const auto client = make_client();
  for (const auto& c : cases) {
    const auto& error = expect_error(client->send(c.request));
    EXPECT_EQ(error.kind, c.kind) << c.what;
    EXPECT_EQ(error.display(), c.display) << c.what;
    EXPECT_EQ(error.timeout, c.timeout) << c.what;
  }
}

TEST_F(ClientTest, HeaderCheckRejectsOnlyControlBytes) {
  const auto client = make_client();
  Request request{
      "GET", server.url("/echo"), {{"X-Value", "tab\there \xC3\xA9 ~"}}, {}, std::nullopt};
  EXPECT_EQ(expect_response(client->send(request)).status, 200);
  const int before = server.requests_served();
  request.headers = {{"X-Value", "cr\rlf"}};
  EXPECT_EQ(expect_error(client->send(request)).kind, ErrorKind::Builder);
  EXPECT_EQ(server.requests_served(), before);  // nothing went out
}

TEST_F(ClientTest, FailuresAfterTheHeadAreBodyFailuresOfTheAnswer) {
  const auto client = make_client(ClientSettings{1, false, {}});
  for (const char* path : {"/stall-body", "/reset-body"}) {
    const auto& response = expect_response(client->send(get(server.url(path))));
    EXPECT_EQ(response.status, 200) << path;
    ASSERT_TRUE(response.body_error) << path;
    EXPECT_EQ(response.body_error->kind, ErrorKind::Body) << path;
    EXPECT_EQ(response.body_error->display(),
              "request or response body error for url (" + server.url(path) + ")");
    EXPECT_EQ(response.body_error->timeout, std::string(path) == "/stall-body") << path;
    EXPECT_EQ(response.text().error().kind, ErrorKind::Body);
  }
}

TEST_F(ClientTest, TimeoutZeroTimesOutWithoutContactingTheServer) {
  const auto client = make_client(ClientSettings{0, false, {}});
  const auto& error = expect_error(client->send(get(server.url("/echo"))));
  EXPECT_EQ(error.kind, ErrorKind::Request);
  EXPECT_TRUE(error.timeout);
  EXPECT_EQ(server.connections_accepted(), 0);
  // A per-request limit replaces the client's, in both directions.
  EXPECT_EQ(expect_response(client->send(Request{"GET", server.url("/echo"), {}, {}, 30})).status,
            200);
  EXPECT_TRUE(
      expect_error(make_client()->send(Request{"GET", server.url("/echo"), {}, {}, 0})).timeout);
}

TEST_F(ClientTest, HugeTimeoutIsClampedNotOverflowed) {
  const auto client = make_client(ClientSettings{UINT64_MAX, false, {}});
  EXPECT_EQ(expect_response(client->send(get(server.url("/echo")))).status, 200);
}

TEST_F(ClientTest, FollowsUpToTenRedirects) {
  const auto client = make_client();
  const auto& response = expect_response(client->send(get(server.url("/redirect/10"))));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "done");
  EXPECT_EQ(response.url, server.url("/redirect/0"));
  EXPECT_EQ(expect_error(client->send(get(server.url("/redirect/11")))).kind, ErrorKind::Redirect);
}

TEST_F(ClientTest, RedirectsKeepOrDropTheBodyByStatus) {
  struct Case {
    const char* path;
    bool stays_post;
  };
  // A POST answered with 301, 302 or 303 goes on as a GET; 307 keeps it.
  const Case cases[] = {
      {"/moved", false}, {"/found", false}, {"/see-other", false}, {"/temporary", true}};
  const auto client = make_client();
  for (const auto& c : cases) {
    Request post{"POST", server.url(c.path), {}, "payload", std::nullopt};
    const std::string echo = expect_response(client->send(post)).body;
    if (c.stays_post) {
      EXPECT_TRUE(echo.starts_with("POST /echo\n")) << c.path << ": " << echo;
      EXPECT_TRUE(echo.ends_with("\n\npayload")) << c.path << ": " << echo;
      EXPECT_TRUE(has_line(echo, "Content-Type: application/json")) << c.path << ": " << echo;
    } else {
      EXPECT_TRUE(echo.starts_with("GET /echo\n")) << c.path << ": " << echo;
      EXPECT_EQ(echo.find("payload"), std::string::npos) << c.path << ": " << echo;
      EXPECT_EQ(echo.find("Content-Type"), std::string::npos) << c.path << ": " << echo;
      EXPECT_EQ(echo.find("Content-Length"), std::string::npos) << c.path << ": " << echo;
    }
  }
}

TEST_F(ClientTest, AuthorizationStaysWithItsOrigin) {
  const auto client = make_client();
  Request request{
      "GET", server.url("/temporary"), {{"Authorization", "Bearer tok"}}, {}, std::nullopt};
  EXPECT_TRUE(has_line(expect_response(client->send(request)).body, "Authorization: Bearer tok"));
  // The address spelt with a final dot is the same origin, and is sent to
  // as the URL parser reads it.
  request.url = server.url("/to-trailing-dot");
  const auto& dotted = expect_response(client->send(request));
  EXPECT_EQ(dotted.url, server.url("/echo"));
  EXPECT_TRUE(has_line(dotted.body, "Authorization: Bearer tok")) << dotted.body;
  request.url = server.url("/to-localhost");
  const auto& response = expect_response(client->send(request));
  EXPECT_EQ(response.url, "http://localhost:" + std::to_string(server.port()) + "/echo");
  EXPECT_EQ(response.body.find("Bearer"), std::string::npos) << response.body;
  // The same host on another port is another origin.
  LoopbackServer other;
  request.url = server.url("/to-port/" + std::to_string(other.port()));
  const auto& moved = expect_response(client->send(request));
  EXPECT_EQ(moved.url, other.url("/echo"));
  EXPECT_EQ(moved.body.find("Bearer"), std::string::npos) << moved.body;
}

// A request that follows redirects within its origin only fails on one to
// another origin (another port, another name of the same host) whatever its
// status, before anything goes there; the text names both origins and no
// password. Redirects within the origin are followed as ever.
TEST_F(ClientTest, ASameOriginOnlyRequestFollowsNoRedirectElsewhere) {
  LoopbackServer other;
  const auto client = make_client();
  const std::string here = "http://127.0.0.1:" + std::to_string(server.port());
  const struct {
    std::string path;
    std::string other_origin;  // empty: followed
  } cases[] = {
      {"/to-port/" + std::to_string(other.port()),
       "http://127.0.0.1:" + std::to_string(other.port())},
      {"/to-localhost", "http://localhost:" + std::to_string(server.port())},
      {"/temporary", ""},
      {"/to-trailing-dot", ""},
      {"/see-other", ""},
      {"/redirect/3", ""},
  };
  for (const auto& c : cases) {
    Request post{"POST",
                 "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + c.path,
                 {{"Authorization", "Basic secret"}},
                 "grant",
                 std::nullopt};
    post.redirects = Redirects::SameOriginOnly;
    const int served = server.requests_served();
    auto sent = client->send(post);
    if (c.other_origin.empty()) {
      EXPECT_EQ(expect_response(std::move(sent)).status, 200) << c.path;
      continue;
    }
    const HttpError error = expect_error(std::move(sent));
    EXPECT_EQ(error.kind, ErrorKind::Redirect);
    EXPECT_EQ(error.display(),
              "error following redirect for url (http://user:***@127.0.0.1:" +
                  std::to_string(server.port()) + c.path + "): redirected from " + here +
                  " to another origin, " + c.other_origin +
                  "; this request follows redirects within its origin only, and nothing was sent "
                  "to the other");
    EXPECT_EQ(server.requests_served(), served + 1) << c.path;
  }
  EXPECT_EQ(other.requests_served(), 0);
}

// libcurl takes the URL as a C string: cut at a NUL it would name another
// place than the text does. The whole text is read instead, the NUL encoded
// where URLs encode control bytes and refused where they may not stand.
TEST_F(ClientTest, ANulInTheUrlNeverCutsItShort) {
  using namespace std::string_literals;
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* what;
    std::string url;
    std::optional<std::string> target;  // the request target, or none: nothing sent
  };
  const Case cases[] = {
      {"in the path", server.url("/echo\0x"s), "/echo%00x"},
      {"in the query", server.url("/echo?a\0=b"s), "/echo?a%00=b"},
      {"after the port", "http://"s + authority + "\0.example.com/echo"s, std::nullopt},
      {"inside the host", "http://127.0.0.1\0.example.com:"s + std::to_string(server.port()),
       std::nullopt},
      {"in a host written encoded",
       "http://127.0.0.1%00.example.com:"s + std::to_string(server.port()), std::nullopt},
      {"in the user name", "http://a\0b:pw@"s + authority + "/echo", std::nullopt},
      {"leading and trailing, trimmed as control bytes", "\0"s + server.url("/echo") + "\0"s,
       "/echo"},
  };
  const auto client = make_client();
  for (const auto& c : cases) {
    const int before = server.requests_served();
    const auto result = client->send(get(c.url));
    if (c.target) {
      const auto& response = expect_response(result);
      EXPECT_TRUE(response.body.starts_with("GET " + *c.target + "\n"))
          << c.what << ": " << response.body;
    } else {
      const auto& error = expect_error(result);
      EXPECT_EQ(error.kind, ErrorKind::Builder) << c.what << ": " << error.display_with_source();
      EXPECT_EQ(server.requests_served(), before) << c.what;
    }
  }
}

TEST_F(ClientTest, TextDecodesTheLabelledCharset) {
  const auto client = make_client();
  const auto& response = expect_response(client->send(get(server.url("/latin1"))));
  EXPECT_EQ(response.text().value(), "caf\xC3\xA9");
  EXPECT_EQ(response.bytes().value(), "caf\xE9");
}

TEST_F(ClientTest, NoPasswordOfTheUrlInAFailure) {
  const auto client = make_client();
  const std::string port = std::to_string(testing::free_port());
  const std::string url = "http://alice:hunter2@127.0.0.1:" + port + "/x";
  const auto& error = expect_error(client->send(get(url)));
  EXPECT_EQ(error.display(), "error sending request for url (http://alice:***@127.0.0.1:" +
                                 url.substr(url.rfind(':') + 1) + ")");
  EXPECT_EQ(error.display_with_source().find("hunter2"), std::string::npos)
      << error.display_with_source();
  // A password that stands in libcurl's own words leaves them as they are.
  for (const std::string password : {"1", "connect"}) {
    const auto& failed =
        expect_error(client->send(get("http://alice:" + password + "@127.0.0.1:" + port)));
    EXPECT_TRUE(failed.source.starts_with("Failed to connect to 127.0.0.1 port " + port + " "))
        << failed.source;
  }
}

TEST_F(ClientTest, ConcurrentRequestsFromManyThreads) {
  const auto client = make_client();
  std::vector<std::thread> threads;
  std::vector<int> statuses(8);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        const auto result = client->send(get(server.url("/echo/" + std::to_string(i))));
        statuses[i] = result ? result->status : -1;
        if (!result) return;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const int status : statuses) EXPECT_EQ(status, 200);
}

// A stop check that counts its calls, notes whether each came from the
// sending thread, and says stop from call number `stop_at` on (0: never).
struct CountingCheck {
  int stop_at = 0;
  int calls = 0;
  bool on_sending_thread = true;
  std::thread::id sender = std::this_thread::get_id();

  std::vector<StopCheck::Clock::time_point> asked_at = {};

  StopCheck check() {
    return StopCheck([this] {
      ++calls;
      asked_at.push_back(StopCheck::Clock::now());
      on_sending_thread = on_sending_thread && std::this_thread::get_id() == sender;
      return stop_at != 0 && calls >= stop_at;
    });
  }
};

// CPU time the calling thread has used.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST_F(ClientTest, AStopCheckEndsAWaitingRequestAndItsConnection) {
  struct Case {
    const char* what;
    const char* path;
  };
  const Case cases[] = {
      {"waiting for the head", "/stall-head"},
      {"waiting for the rest of the body", "/stall-body"},
  };
  for (const auto& c : cases) {
    // The time limit is far away: only the check can end the wait in time.
    const auto client = make_client(ClientSettings{60, false, {}});
    const int before = server.connections_accepted();
    EXPECT_EQ(expect_response(client->send(get(server.url("/echo")))).status, 200) << c.what;

    CountingCheck counting{.stop_at = 3};
    Request request = get(server.url(c.path));
    request.should_stop = counting.check();
    const HttpError error = expect_error(client->send(request));
    EXPECT_EQ(error.kind, ErrorKind::Interrupted) << c.what;
    EXPECT_EQ(error.display(), "request interrupted for url (" + server.url(c.path) + ")")
        << c.what;
    EXPECT_FALSE(error.timeout) << c.what;
    EXPECT_EQ(counting.calls, 3) << c.what;
    EXPECT_TRUE(counting.on_sending_thread) << c.what;

    // The next request is answered whole, on a new connection: the stopped
    // one is never read on.
    const Response next = expect_response(client->send(get(server.url("/echo"))));
    EXPECT_TRUE(next.body.starts_with("GET /echo\n")) << c.what << ": " << next.body;
    EXPECT_EQ(server.connections_accepted(), before + 2) << c.what;
  }
}

TEST_F(ClientTest, AStopCheckThatSaysGoOnLetsTheAnswerArrive) {
  const auto client = make_client();
  CountingCheck counting;
  Request request = get(server.url("/slow"));
  request.should_stop = counting.check();
  const Response response = expect_response(client->send(request));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "slow");
  // Asked while the answer was awaited, not only once.
  EXPECT_GE(counting.calls, 2);
  EXPECT_TRUE(counting.on_sending_thread);
  // The connection stays for the next request.
  EXPECT_EQ(expect_response(client->send(get(server.url("/echo")))).status, 200);
  EXPECT_EQ(server.connections_accepted(), 1);
}

TEST_F(ClientTest, AWaitingRequestAsksOncePerIntervalAndSpendsNoCpu) {
  using namespace std::chrono_literals;
  const auto client = make_client(ClientSettings{60, false, {}});
  CountingCheck counting{.stop_at = 8};
  Request request = get(server.url("/stall-head"));
  request.should_stop = counting.check();
  const auto started = StopCheck::Clock::now();
  const auto cpu_before = thread_cpu_time();
  EXPECT_EQ(expect_error(client->send(request)).kind, ErrorKind::Interrupted);
  const auto waited = StopCheck::Clock::now() - started;
  const auto cpu = thread_cpu_time() - cpu_before;
  // Eight questions a kStopCheckInterval apart, and the wait in between
  // asleep.
  EXPECT_EQ(counting.calls, 8);
  EXPECT_GE(waited, 8 * kStopCheckInterval - 5ms);
  EXPECT_LT(cpu, 100ms) << "over " << std::chrono::duration<double>(waited).count() << " s";
}

TEST_F(ClientTest, TheCallsClockRunsAcrossShortTransfers) {
  using namespace std::chrono_literals;
  // Redirects and requests that each answer in 60 ms: a clock started by
  // each transfer would never be due.
  const auto client = make_client();
  CountingCheck counting;
  const StopCheck check = counting.check();
  const auto started = StopCheck::Clock::now();
  for (const char* path : {"/slow-redirect/6", "/slow-redirect/0", "/slow-redirect/2"}) {
    Request request = get(server.url(path));
    request.should_stop = check;
    EXPECT_EQ(expect_response(client->send(request)).body, "done") << path;
  }
  const auto ended = StopCheck::Clock::now();
  ASSERT_FALSE(counting.asked_at.empty());
  counting.asked_at.push_back(ended);
  auto longest = counting.asked_at.front() - started;
  for (std::size_t i = 1; i < counting.asked_at.size(); ++i)
    longest = std::max(longest, counting.asked_at[i] - counting.asked_at[i - 1]);
  // 12 hops of 60 ms: asked about every 100 ms. The margins are for a busy
  // machine; a clock of each transfer asks nothing in 720 ms.
  EXPECT_LT(longest, 3 * kStopCheckInterval);
  EXPECT_GE(counting.calls, 3);
}

TEST_F(ClientTest, AStoppedCheckSendsNothing) {
  const auto client = make_client();
  CountingCheck counting;
  Request request = get(server.url("/echo"));
  request.should_stop = counting.check();
  request.should_stop.stop();
  const int served = server.requests_served();
  EXPECT_EQ(expect_error(client->send(request)).kind, ErrorKind::Interrupted);
  EXPECT_EQ(server.requests_served(), served);
  EXPECT_EQ(counting.calls, 0);
  EXPECT_EQ(expect_response(client->send(get(server.url("/echo")))).status, 200);
}

}  // namespace
}  // namespace orvik::http
