// Errors are values: the error string is the exact text the page receives.
#pragma once

#include <expected>
#include <string>
#include <utility>

template <class T>
using Result = std::expected<T, std::string>;

// One spelling for every failure path: `return fail("Bad path");`
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// Propagates an error from a Result-returning expression, like a `?` operator.
// Usage: auto bytes = TRY(read_file(p));   (GNU statement expression, fine on g++/clang)
#define TRY(expr)                                                             \
  __extension__({                                                             \
    auto _try_result = (expr);                                                \
    if (!_try_result) return std::unexpected(std::move(_try_result).error()); \
    std::move(_try_result).value();                                           \
  })
