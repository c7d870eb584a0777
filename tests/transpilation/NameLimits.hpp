#ifndef TESTS_TRANSPILATION_NAMELIMITS_HPP_
#define TESTS_TRANSPILATION_NAMELIMITS_HPP_

// The longest names the databases of each dialect take, as their manuals
// give them, which the tests hold the scripts' names to.

#include <cstddef>
#include <string>

namespace kelto::test {

/// The longest name that a dialect's database takes (SQL Server's and
/// MariaDB's in characters, the others' in bytes; the ASCII names of the
/// tests have as many of either); 0: no limit.
inline std::size_t longest_name(const std::string& _dialect) {
  if (_dialect == "postgres") {
    return 63;
  }
  if (_dialect == "mysql") {
    return 64;
  }
  if (_dialect == "tsql") {
    return 128;
  }
  if (_dialect == "bigquery") {
    return 300;
  }
  if (_dialect == "spark sql") {
    return 255;
  }
  return 0;
}

}  // namespace kelto::test

#endif  // TESTS_TRANSPILATION_NAMELIMITS_HPP_
