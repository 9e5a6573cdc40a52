#pragma once

// A test's child process made by fork, which reports back through a pipe.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace orvik::test_support {

// A fork. The child reports a text (empty: all went well) through a pipe
// and ends with _exit, so no destructor and no test framework run there;
// the parent reads the text and reaps the child.
class Fork {
 public:
  Fork() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Ends with the test, whatever becomes of it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      to_parent_ = fds[1];
    } else {
      ::close(fds[1]);
      from_child_ = fds[0];
    }
  }
  ~Fork() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_child_ >= 0) ::close(from_child_);
  }
  Fork(const Fork&) = delete;
  Fork& operator=(const Fork&) = delete;

  bool in_child() const noexcept { return pid_ == 0; }

  [[noreturn]] void finish_child(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(to_parent_, text.data() + written, text.size() - written);
      if (n <= 0) ::_exit(2);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }

  // In the parent: the child's text, once it has ended, or what went wrong
  // (a child still running after 20 seconds is killed).
  std::string result() {
    if (pid_ < 0) return "fork failed";
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd readable{from_child_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
        return text + "[the child did not end in time]";
      char chunk[4096];
      const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      text += "[the child ended with status " + std::to_string(status) + "]";
    return text;
  }

 private:
  pid_t pid_ = -1;
  int to_parent_ = -1;
  int from_child_ = -1;
};

// Runs `work` in a child; its text comes back through the Fork.
inline std::unique_ptr<Fork> run_forked(const std::function<std::string()>& work) {
  auto fork = std::make_unique<Fork>();
  if (fork->in_child()) fork->finish_child(work());
  return fork;
}

}  // namespace orvik::test_support
