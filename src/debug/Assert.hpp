#ifndef DEBUG_ASSERT_HPP_
#define DEBUG_ASSERT_HPP_

// Turns a failed check into an exception that carries exactly the caller's
// message (no file name, line number or prefix).

#include <stdexcept>
#include <string>

namespace debug {

/// Turns a failed check into an exception that carries exactly the
/// caller's message (no file name, line number or prefix).
struct Assert {
  [[noreturn]] static void throw_exception(const std::string& _msg) {
    throw std::runtime_error(_msg);
  }
};

}  // namespace debug

#endif  // DEBUG_ASSERT_HPP_
