#pragma once

#include "binding/python.hpp"

namespace orvik::py {

// Lets other Python threads run for the life of the object and takes the
// interpreter lock back when it goes, on every path out of the scope. Code
// inside the scope must not touch any Python object.
class ReleaseGil {
 public:
  ReleaseGil() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleaseGil() { PyEval_RestoreThread(state_); }
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace orvik::py
