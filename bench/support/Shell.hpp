// What the benchmarks that drive database servers through their command-line
// clients share: the settings from the environment and quoting for sh.

#ifndef BENCH_SUPPORT_SHELL_HPP_
#define BENCH_SUPPORT_SHELL_HPP_

#include <cstdlib>
#include <string>

namespace bench {

/// The environment variable _name, empty when unset.
inline std::string env(const char* _name) {
  const char* v = std::getenv(_name);
  return v ? v : "";
}

/// _text as one word for sh, whatever it holds.
inline std::string shell_quote(const std::string& _text) {
  std::string out = "'";
  for (const char c : _text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

}  // namespace bench

#endif  // BENCH_SUPPORT_SHELL_HPP_
