#pragma once

#include <pthread.h>

#include <cstddef>

namespace orvik::http {

// Starts `run(argument)` on a thread that takes no signal: one meant for
// the program goes to a thread of the program's, never to one of ours that
// may outlive its call or run under a filter. `joinable` keeps it for
// pthread_join (its id in `*thread`), else it is detached; `stack_size`,
// when not zero, sets its stack. Returns pthread_create's code (0: started).
int start_signal_free_thread(void* (*run)(void*), void* argument, bool joinable,
                             std::size_t stack_size = 0, pthread_t* thread = nullptr);

}  // namespace orvik::http
