#ifndef TESTS_SUPPORT_PYTHONREFERENCE_HPP_
#define TESTS_SUPPORT_PYTHONREFERENCE_HPP_

// Reference values computed by Debian's /usr/bin/python3 (with numpy, scipy
// and scikit-learn, which scripts/setup.sh --test installs).

#include <string>
#include <vector>

namespace kelto::test {

/// Runs `_script` with /usr/bin/python3 and returns what it prints. Throws
/// when the interpreter fails, with its output.
std::string python_output(const std::string& _script);

/// Runs `_script` and returns the numbers it prints, separated by white
/// space.
std::vector<double> run_python(const std::string& _script);

/// Python list text of the values, with full precision.
std::string py_list(const std::vector<double>& _values);

}  // namespace kelto::test

#endif  // TESTS_SUPPORT_PYTHONREFERENCE_HPP_
