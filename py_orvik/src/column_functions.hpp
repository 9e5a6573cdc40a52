#pragma once

#include "binding/function.hpp"

namespace orvik::py {

// The module functions where expressions start: column references, literals,
// the row index and the row count. Registered one by one at their places in
// `__all__`.
extern const FunctionDecl kCol;
extern const FunctionDecl kLeftCol;
extern const FunctionDecl kRightCol;
extern const FunctionDecl kLitStr;
extern const FunctionDecl kLitInt;
extern const FunctionDecl kLitFloat;
extern const FunctionDecl kLitBool;
extern const FunctionDecl kLitDate;
extern const FunctionDecl kLitDatetime;
extern const FunctionDecl kLitValue;
extern const FunctionDecl kRowIndex;
extern const FunctionDecl kLen;

}  // namespace orvik::py
