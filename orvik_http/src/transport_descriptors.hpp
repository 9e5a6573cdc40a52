#pragma once

#include <curl/curl.h>

namespace orvik::http {

// Each connection's socket that this process's transports hold is
// recorded, with the file it holds (device and inode), so that the child
// of `fork` closes its copies at once, before any code of its own runs: a
// connection the parent closes then ends on the server, however long the
// child lives, and a chain of forks holds no more of them at its end than
// at its start. A plain close sends nothing while the parent holds its
// copy. The child closes a number only while it still holds the file
// recorded, so a descriptor of the program's is never closed, whatever
// took the number since. Nothing in the child uses, closes or frees what
// it inherited (see Transport), so no later close or write can reach a
// number the child has since given to another file.

// Registers the fork handlers, once per process; false when they cannot be
// registered (out of memory).
bool watch_transport_descriptors() noexcept;

// libcurl's socket callbacks: every connection is opened and closed by them.
curl_socket_t open_transport_socket(void*, curlsocktype, curl_sockaddr* address);
int close_transport_socket(void*, curl_socket_t socket);

// A multi handle made by curl_multi_init on a short-lived thread of its own
// where the system calls that make a wakeup channel (a socket pair, a
// pipe, an eventfd) fail: the handle has no wakeup pair, so none is copied
// into a child or inherited by a program it runs (curl_multi_wakeup fails
// on it; nothing here wakes a multi handle). The thread makes several,
// kept for the next calls of this process. Where that cannot be set up,
// the handle is made as usual, and its pair, whose numbers libcurl keeps
// to itself, is left open in children: a local pair leaked beats a
// program's descriptor closed.
CURLM* open_multi_handle();

}  // namespace orvik::http
