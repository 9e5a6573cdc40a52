// The bridge from the process's log records to Python's `logging`.
#include "log_bridge.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include <orvik/support/log.hpp>

#include "binding/convert.hpp"
#include "binding/interruptible_call.hpp"
#include "binding/release_gil.hpp"

namespace orvik::py {
namespace {

int python_level(log::Level level) {
  switch (level) {
    case log::Level::Error:
      return 40;
    case log::Level::Warn:
      return 30;
    case log::Level::Info:
      return 20;
    case log::Level::Debug:
      return 10;
    case log::Level::Trace:
      return 5;
  }
  return 0;
}

// Set by an `atexit` hook: from then on records are dropped, since taking the
// interpreter lock during finalisation would hang or abort the thread.
std::atomic<bool> interpreter_finalizing{false};

// Writers between their look at `interpreter_finalizing` and holding the
// interpreter lock. The hook waits for them: a thread that takes a thread
// state of its own once finalisation is under way may find the runtime's
// thread-state key gone, which CPython treats as a fatal error. A child of
// `fork` starts with none: the parent's writers are threads it does not have
// (the forking thread is never one, as no Python code runs in that stretch).
std::atomic<int> writers_entering{0};

void after_fork_in_child() {
  writers_entering.store(0);
}

#ifdef ORVIK_TEST_HOOKS
// Test builds: a test holds writers here, between their look and their lock.
std::atomic<bool> hold_writers{false};
std::atomic<int> writers_held{0};

void between_look_and_lock() {
  if (!hold_writers.load()) return;
  ++writers_held;
  while (hold_writers.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  --writers_held;
}
#else
void between_look_and_lock() {}
#endif

// Counts the writer in from its making until `leave` or its end.
class EnteringWriter {
 public:
  EnteringWriter() { writers_entering.fetch_add(1); }
  EnteringWriter(const EnteringWriter&) = delete;
  EnteringWriter& operator=(const EnteringWriter&) = delete;
  ~EnteringWriter() { leave(); }
  void leave() {
    if (!left_) writers_entering.fetch_sub(1);
    left_ = true;
  }

 private:
  bool left_ = false;
};

struct CachedLogger {
  // A logger lives as long as `logging`'s manager keeps it, which is for good;
  // the bridge keeps one reference and never drops it, so a cache can be
  // released on a thread that does not hold the interpreter lock.
  PyObject* logger;
  int level;
};
using LoggerCache = std::unordered_map<std::string, CachedLogger>;

class PythonLogBridge final : public log::Sink {
 public:
  explicit PythonLogBridge(PyObject* logging) : logging_(ObjectRef::borrow(logging).release()) {}

  bool enabled(log::Level level, std::string_view target) const override {
    std::shared_ptr<const LoggerCache> cache = cache_.load();
    auto found = cache->find(std::string(target));
    return found == cache->end() || python_level(level) >= found->second.level;
  }

  void write(log::Level level, std::string_view target, std::string_view message) override {
    EnteringWriter entering;
    if (interpreter_finalizing.load() || !Py_IsInitialized() || interpreter_ended_this_thread())
      return;
    // The records of a call that is ending by an exception are given up, as
    // Python code that raised would log nothing more.
    InterruptibleCall* const call = InterruptibleCall::current();
    if (call != nullptr && call->interrupted()) return;
    between_look_and_lock();
    // The interpreter may end this thread here or inside a handler; its
    // unwind passes through (see release_gil.hpp).
    PyGILState_STATE gil = ensure_gil();
    entering.leave();
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // A record may be made while an exception is being raised; keep it.
    PyErr_Fetch(&type, &value, &traceback);
    try {
      emit(python_level(level), std::string(target), message);
    } catch (...) {
      if (caught_thread_exit()) {
        note_interpreter_ended_this_thread();
        throw;
      }
      // What escapes a handler, its own failure or what a signal handler
      // run there raised (the two look alike, whatever their class), goes
      // to the code that wrote the record, as `logging` raises it to its
      // caller: the call that wrote it raises it; with no call, it has
      // nowhere to go but the unraisable hook.
      if (PyErr_Occurred() != nullptr) {
        if (call != nullptr) {
          call->keep_current_error();
        } else {
          PyErr_WriteUnraisable(nullptr);
        }
      }
    }
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    PyGILState_Release(gil);
  }

  void reset() noexcept { cache_.store(std::make_shared<const LoggerCache>()); }

 private:
  CachedLogger lookup(const std::string& target) {
    std::shared_ptr<const LoggerCache> cache = cache_.load();
    if (auto found = cache->find(target); found != cache->end()) return found->second;
    std::string name;
    for (std::size_t i = 0; i < target.size(); ++i) {
      if (target.compare(i, 2, "::") == 0) {
        name += '.';
        ++i;
      } else {
        name += target[i];
      }
    }
    ObjectRef logger =
        check(PyObject_CallMethod(logging_, "getLogger", "O", to_python(name).get()));
    ObjectRef level = check(PyObject_CallMethod(logger.get(), "getEffectiveLevel", nullptr));
    CachedLogger entry{logger.release(), static_cast<int>(to_i64(level.get()))};
    // Copy-on-write: a concurrent reset or insertion wins or retries.
    while (true) {
      auto next = std::make_shared<LoggerCache>(*cache);
      auto [it, inserted] = next->emplace(target, entry);
      if (!inserted) return it->second;
      if (cache_.compare_exchange_weak(cache,
                                       std::shared_ptr<const LoggerCache>(std::move(next)))) {
        return entry;
      }
    }
  }

  void emit(int level, const std::string& target, std::string_view message) {
    CachedLogger entry = lookup(target);
    if (level < entry.level) return;
    ObjectRef enabled = check(PyObject_CallMethod(entry.logger, "isEnabledFor", "i", level));
    if (PyObject_IsTrue(enabled.get()) != 1) return;
    ObjectRef text = check(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    ObjectRef result = check(PyObject_CallMethod(entry.logger, "log", "iO", level, text.get()));
  }

  PyObject* logging_;
  std::atomic<std::shared_ptr<const LoggerCache>> cache_{std::make_shared<const LoggerCache>()};
};

PythonLogBridge* bridge = nullptr;

PyObject* mark_finalizing(PyObject*, PyObject*) {
  interpreter_finalizing.store(true);
  // Those that looked before now take the lock the hook lets go meanwhile;
  // the wait is bounded, as a handler may hold them up.
  if (writers_entering.load() != 0) {
    Py_BEGIN_ALLOW_THREADS;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (writers_entering.load() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Py_END_ALLOW_THREADS;
  }
  Py_RETURN_NONE;
}

PyMethodDef mark_finalizing_def = {"_orvik_ext_log_bridge_shutdown", mark_finalizing, METH_NOARGS,
                                   nullptr};

}  // namespace

void install_log_bridge(PyObject* logging_module) {
  if (bridge == nullptr) {
    auto made = std::make_shared<PythonLogBridge>(logging_module);
    PythonLogBridge* raw = made.get();
    if (!log::install_sink(std::move(made))) {
      throw std::runtime_error("Failed to install the log bridge: a log sink is already installed");
    }
    bridge = raw;
    // A library leaves output to the program: with a handler of its own on
    // its top logger, a record the program has set nothing up for is not
    // printed by `logging`'s last resort.
    ObjectRef top = check(PyObject_CallMethod(logging_module, "getLogger", "s", "_orvik_ext"));
    ObjectRef quiet = check(PyObject_CallMethod(logging_module, "NullHandler", nullptr));
    check(PyObject_CallMethod(top.get(), "addHandler", "O", quiet.get()));
    ObjectRef atexit = check(PyImport_ImportModule("atexit"));
    ObjectRef hook = check(PyCFunction_NewEx(&mark_finalizing_def, nullptr, nullptr));
    check(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    if (::pthread_atfork(nullptr, nullptr, &after_fork_in_child) != 0)
      throw std::runtime_error("Failed to install the log bridge: its fork handler");
  }
  log::set_max_level(log::Level::Debug);
}

void reset_log_cache() noexcept {
  if (bridge != nullptr) bridge->reset();
}

}  // namespace orvik::py

// Test hooks, reached with ctypes from the Python tests: they emit one
// record through the bridge, from the calling thread or from a new thread
// that does not hold the interpreter lock; and, in test builds, hold
// writers between their look and their lock.
extern "C" __attribute__((visibility("default"))) void orvik_test_log(int level, const char* target,
                                                                      const char* message) {
  orvik::log::write(static_cast<orvik::log::Level>(level), target, message);
}

extern "C" __attribute__((visibility("default"))) void orvik_test_log_from_thread(
    int level, const char* target, const char* message) {
  std::thread([&] {
    orvik::log::write(static_cast<orvik::log::Level>(level), target, message);
  }).join();
}

#ifdef ORVIK_TEST_HOOKS
// From now on, writers wait between their look and their lock.
extern "C" __attribute__((visibility("default"))) void orvik_test_log_hold_writers() {
  orvik::py::hold_writers.store(true);
}

// The writers waiting there.
extern "C" __attribute__((visibility("default"))) int orvik_test_log_writers_held() {
  return orvik::py::writers_held.load();
}

// Lets them go on, and returns once they have left that place and `settle_ms`
// more have passed: called with the interpreter lock held, they are then
// waiting for it.
extern "C" __attribute__((visibility("default"))) void orvik_test_log_release_writers(
    int settle_ms) {
  orvik::py::hold_writers.store(false);
  while (orvik::py::writers_held.load() != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
}
#endif
