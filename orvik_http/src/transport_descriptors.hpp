#pragma once

#include <curl/curl.h>

namespace orvik::http {

// The descriptors that this process's transports hold (each connection's
// socket, and the wakeup pair of each multi handle) are recorded, so that
// the child of `fork` closes its copies at once, before any code of its own
// runs: a connection the parent closes then ends on the server, however
// long the child lives, and a chain of forks holds no more of them at its
// end than at its start. A plain close sends nothing while the parent holds
// its copy. Nothing in the child uses, closes or frees what it inherited
// (see Transport), so no later close or write can reach a number the child
// has since given to another file.

// Registers the fork handlers, once per process; false when they cannot be
// registered (out of memory).
bool watch_transport_descriptors() noexcept;

// libcurl's socket callbacks: every connection is opened and closed by them.
curl_socket_t open_transport_socket(void*, curlsocktype, curl_sockaddr* address);
int close_transport_socket(void*, curl_socket_t socket);

// The two ends of a multi handle's wakeup pair; -1 where not known.
struct WakeupPair {
  int read = -1;
  int write = -1;
};

// curl_multi_init, with the handle's wakeup pair recorded where it is found.
CURLM* open_multi_handle(WakeupPair& wakeup);
// curl_multi_cleanup, the wakeup pair forgotten first.
void close_multi_handle(CURLM* multi, const WakeupPair& wakeup);

}  // namespace orvik::http
