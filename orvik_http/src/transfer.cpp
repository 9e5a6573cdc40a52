#include "transfer.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include "header_check.hpp"
#include "orvik/http/process_local.hpp"
#include "transport_descriptors.hpp"

namespace orvik::http {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  TransferOutcome& out = *static_cast<TransferOutcome*>(user);
  const std::string_view line(data, size * count);
  // Trailers and anything after the final head are not part of it.
  if (out.head_complete) return line.size();
  const std::string_view content = trim(line);
  if (line.starts_with("HTTP/")) {
    out.headers.clear();
    const auto space = line.find(' ');
    out.status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        out.status = out.status * 10 + (line[i] - '0');
    }
  } else if (content.empty()) {
    // 1xx answers are followed by the real one.
    if (out.status >= 200) out.head_complete = true;
  } else if (const auto colon = content.find(':'); colon != std::string_view::npos) {
    out.headers.emplace_back(std::string(trim(content.substr(0, colon))),
                             std::string(trim(content.substr(colon + 1))));
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<TransferOutcome*>(user)->body.append(data, size * count);
  return size * count;
}

void append_line(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown != nullptr) {
    (void)list.release();
    list.reset(grown);
  }
}

Slist header_list(const TransferSpec& spec) {
  Slist list;
  const auto append = [&](const std::string& line) { append_line(list, line); };
  for (const auto& [name, value] : spec.headers) {
    // libcurl drops "Name:" (that removes a header); "Name;" sends it empty.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // No 100-continue round trip before a body.
  append("Expect:");
  // libcurl would otherwise label a body as a form.
  if (spec.send_body && !find_header(spec.headers, "Content-Type")) append("Content-Type:");
  return list;
}

using Clock = std::chrono::steady_clock;

// With no stop check, the longest wait between two turns of the transfer,
// as curl_easy_perform has it; libcurl's own timers end a wait sooner.
constexpr int kIdleWaitMs = 1000;

CURLcode multi_failure(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
}

// Runs the transfer added to `handles.multi` until it ends, or until the
// call's stop check says so: asked before anything is sent and on every
// turn (it asks its question only when that is due), between libcurl's
// calls, when libcurl holds no lock of the share. A wait lasts until the
// question is due at the latest. The question is the only code of the
// caller's that runs here, and it may fork: the child stops at once,
// before libcurl touches the parent's handles again.
CURLcode run(CurlHandles& handles, const TransferSpec& spec, TransferOutcome& out) {
  const StopCheck* check =
      spec.should_stop != nullptr && *spec.should_stop ? spec.should_stop : nullptr;
  for (;;) {
    if (check != nullptr) {
      const bool stop = check->should_stop();
      if (fork_generation() != handles.generation) {
        out.forked = true;
        return CURLE_ABORTED_BY_CALLBACK;
      }
      if (stop) {
        out.stopped = true;
        return CURLE_ABORTED_BY_CALLBACK;
      }
    }
    int running = 0;
    CURLMcode code = curl_multi_perform(handles.multi, &running);
    if (code != CURLM_OK) return multi_failure(code);
    if (running == 0) {
      int left = 0;
      if (const CURLMsg* message = curl_multi_info_read(handles.multi, &left))
        return message->data.result;
    }
    int wait_ms = kIdleWaitMs;
    if (const auto next = check != nullptr ? check->next_question() : std::nullopt) {
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(until.count(), 0, kIdleWaitMs));
    }
    code = curl_multi_poll(handles.multi, nullptr, 0, wait_ms, nullptr);
    if (code != CURLM_OK) return multi_failure(code);
  }
}

// Keeps the easy handle in the multi handle for one transfer: it leaves on
// every path out, the stop check's unwind included, while the buffers the
// transfer writes to still exist. Leaving halts a transfer still running,
// and closes its connection; except in the child of a fork made during the
// transfer, where both are the parent's, and the handles are left as found.
class Attached {
 public:
  explicit Attached(CurlHandles& handles)
      : handles_(handles), code_(curl_multi_add_handle(handles.multi, handles.easy)) {}
  ~Attached() {
    if (code_ == CURLM_OK && handles_.generation == fork_generation())
      curl_multi_remove_handle(handles_.multi, handles_.easy);
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  CURLMcode code() const noexcept { return code_; }

 private:
  CurlHandles& handles_;
  CURLMcode code_;
};

}  // namespace

TransferOutcome perform_transfer(CurlHandles& handles, const TransferSpec& spec) {
  CURL* const handle = handles.easy;
  TransferOutcome out;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_reset(handle);
  const Slist headers = header_list(spec);
  Slist resolved;
  for (const std::string& entry : spec.resolve) append_line(resolved, entry);

  curl_easy_setopt(handle, CURLOPT_URL, spec.url.c_str());
  curl_easy_setopt(handle, CURLOPT_SHARE, spec.share);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_transport_socket);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &close_transport_socket);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(handle, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const long verify = spec.tls_no_verify ? 0L : 1L;
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verify);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verify * 2);
  curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
  curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, verify * 2);
  curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy and an empty exception list stop libcurl from reading
  // the environment on its own.
  curl_easy_setopt(handle, CURLOPT_PROXY, spec.proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  if (spec.proxy_port != 0) curl_easy_setopt(handle, CURLOPT_PROXYPORT, spec.proxy_port);
  if (resolved) curl_easy_setopt(handle, CURLOPT_RESOLVE, resolved.get());
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &out);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &out);
  if (spec.time_left) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, spec.time_left->count())));
  }

  if (spec.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (spec.send_body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(spec.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, spec.body.data());
    if (spec.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
  } else if (spec.method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
  }

  {
    const Attached attached(handles);
    out.code =
        attached.code() == CURLM_OK ? run(handles, spec, out) : multi_failure(attached.code());
  }
  if (out.code != CURLE_OK) {
    out.detail = error_buffer[0] != '\0' ? std::string(error_buffer)
                                         : std::string(curl_easy_strerror(out.code));
  }
  // The handle goes back to the pool: nothing of this call may stay in it.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_RESOLVE, nullptr);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  return out;
}

}  // namespace orvik::http
