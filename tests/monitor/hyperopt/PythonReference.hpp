#ifndef TESTS_MONITOR_HYPEROPT_PYTHONREFERENCE_HPP_
#define TESTS_MONITOR_HYPEROPT_PYTHONREFERENCE_HPP_

#include <string>
#include <vector>

namespace monitor::hyperopt::testing {

/// Runs `_script` with /usr/bin/python3 (Debian's, which has numpy and
/// scipy) and returns the numbers it prints, separated by white space.
/// Throws when the interpreter fails.
std::vector<double> run_python(const std::string& _script);

/// Python list text of the values, with full precision.
std::string py_list(const std::vector<double>& _values);

}  // namespace monitor::hyperopt::testing

#endif  // TESTS_MONITOR_HYPEROPT_PYTHONREFERENCE_HPP_
