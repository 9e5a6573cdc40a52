#include "signal_free_thread.hpp"

#include <signal.h>

namespace orvik::http {

int start_signal_free_thread(void* (*run)(void*), void* argument, bool joinable,
                             std::size_t stack_size, pthread_t* thread) {
  pthread_attr_t attributes;
  if (const int rc = ::pthread_attr_init(&attributes); rc != 0) return rc;
  (void)::pthread_attr_setdetachstate(
      &attributes, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) (void)::pthread_attr_setstacksize(&attributes, stack_size);
  // A thread starts with its maker's mask: every signal blocked from its
  // start, the maker's own mask put back at once.
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t started;
  const int rc = ::pthread_create(&started, &attributes, run, argument);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::pthread_attr_destroy(&attributes);
  if (rc == 0 && thread != nullptr) *thread = started;
  return rc;
}

}  // namespace orvik::http
