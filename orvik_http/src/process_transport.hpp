#pragma once

#include "curl_share.hpp"
#include "easy_handle_pool.hpp"

namespace orvik::http {

// What carries one client's requests within one process: DNS answers and
// TLS sessions (the share) and idle handles with their open connections
// (the pool). A client keeps one per process (ProcessLocal): in the child
// of a fork, the parent's connections would take the child's requests
// interleaved with the parent's, and the answers cross; closing them would
// end the parent's sessions as well (a TLS close_notify or an HTTP/2 GOAWAY
// goes out on the shared socket); and the share's and the pool's locks may
// have been held by a thread of the parent's as the process forked. So the
// child never uses, closes or frees what it inherited, but for its copies
// of the descriptors, which the fork closes at once (transport_descriptors).
struct Transport {
  // Declared before the pool: pooled handles refer to it until they close.
  CurlShare share;
  EasyHandlePool pool;
};

}  // namespace orvik::http
