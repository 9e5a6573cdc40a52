/*
 * Starts real nginx and tinyproxy processes on loopback ports for tests. Each peer works inside
 * its own temporary directory, which holds the generated config, the certificate and the logs.
 * `spawn` launches a program with stdin from /dev/null and stdout and stderr appended to a log
 * file. `ChildProcess` owns one that keeps running and stops and reaps it on destruction, while
 * `run_to_end` waits for one to finish. `NginxTls` first has openssl make a self-signed
 * certificate, then writes a config and starts nginx; `Tinyproxy` only writes a config. Both
 * record what went wrong in `failure_`, often with the log text, for the test to report.
 */
#include "peer_servers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "loopback_server.hpp"

// posix_spawn takes the environment explicitly; passing this gives each child the test's own
// environment.
extern char** environ;

namespace orvik::http::testing {
namespace {

using test_support::read_file;

// posix_spawn, unlike posix_spawnp, does no PATH search, so argv[0] must be a usable path, as
// find_program returns. The file actions run in order in the child: stdout is opened on the log
// before dup2 copies it onto stderr, so both streams reach the log.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // Any nonzero return is a failure; pid is forced to -1 so `started()` and the `<= 0` checks see
  // it.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log)
    : pid_(spawn(argv, log)) {}

// A pid of -1 means the spawn failed and there is nothing to signal. The blocking waitpid reaps
// the child after SIGTERM so no zombie outlives the object.
ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool run_to_end(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  const pid_t pid = spawn(argv, log);
  if (pid <= 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // True only for a normal exit with status 0; death by a signal counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string find_program(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The sbin folders, where nginx is often installed, are searched even when PATH leaves them out.
  dirs += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // The list is split on ':' and empty entries are skipped by `end > start`. An unset PATH
    // leaves ":/usr/sbin:..." whose empty first entry is passed over. The last entry ends at npos,
    // clamped to the size, so start becomes size + 1 and the loop ends.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

NginxTls::NginxTls(int upstream_port) {
  const auto nginx = find_program("nginx");
  const auto openssl = find_program("openssl");
  if (nginx.empty() || openssl.empty()) {
    failure_ = "nginx or openssl is not installed (scripts/install-deps.sh)";
    return;
  }
  const auto& dir = dir_.path();
  // -nodes leaves the key unencrypted so nginx can load it without a passphrase. The IP
  // subjectAltName lets a client that trusts cert.pem verify the name 127.0.0.1.
  if (!run_to_end(
          {openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(),
           "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
          dir / "openssl.log")) {
    failure_ = "openssl: " + read_file(dir / "openssl.log");
    return;
  }
  port_ = free_port();
  const std::string d = dir.string();
  // Every file nginx writes (pid, error log, temp folders) points into the temporary directory.
  // "always" adds both headers to error responses too.
  std::ofstream(dir / "nginx.conf")
      // One process and no user switch: it runs as whoever runs the tests.
      << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n  access_log off;\n"
      << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
      << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
      << "  scgi_temp_path " << d << "/scgi;\n"
      << "  server {\n    listen 127.0.0.1:" << port_ << " ssl http2;\n"
      << "    ssl_certificate " << d << "/cert.pem;\n    ssl_certificate_key " << d
      << "/key.pem;\n    ssl_protocols TLSv1.2 TLSv1.3;\n"
      << "    location / {\n      proxy_pass http://127.0.0.1:" << upstream_port << ";\n"
      << "      proxy_http_version 1.1;\n"
      << "      add_header X-Protocol $server_protocol always;\n"
      << "      add_header X-Client-Port $remote_port always;\n    }\n  }\n}\n";
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{nginx, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
      dir / "nginx.out");
  // nginx.out also holds what nginx printed before error.log was open.
  if (!process_->started() || !wait_until_listening(port_))
    failure_ =
        "nginx did not start: " + read_file(dir / "error.log") + read_file(dir / "nginx.out");
}

std::string NginxTls::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

Tinyproxy::Tinyproxy() {
  const auto tinyproxy = find_program("tinyproxy");
  if (tinyproxy.empty()) {
    failure_ = "tinyproxy is not installed (scripts/install-deps.sh)";
    return;
  }
  const auto& dir = dir_.path();
  port_ = free_port();
  std::ofstream(dir / "tinyproxy.conf")
      << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\n"
      << "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" << (dir / "tinyproxy.log").string()
      << "\"\nPidFile \"" << (dir / "tinyproxy.pid").string() << "\"\n";
  // -d keeps tinyproxy in the foreground, so the pid held is the proxy itself and SIGTERM stops
  // it.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{tinyproxy, "-d", "-c", (dir / "tinyproxy.conf").string()},
      dir / "tinyproxy.out");
  if (!process_->started() || !wait_until_listening(port_))
    failure_ = "tinyproxy did not start: " + read_file(dir / "tinyproxy.out") +
               read_file(dir / "tinyproxy.log");
}

std::string Tinyproxy::address() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace orvik::http::testing
