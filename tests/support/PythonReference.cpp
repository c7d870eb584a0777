// Reference values computed by Debian's /usr/bin/python3 (with numpy, scipy and
// scikit-learn, which scripts/setup.sh --test installs).

#include "support/PythonReference.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelto::test {

// Runs a script by writing it to a uniquely named file under /tmp, starting Python on that file
// through a pipe and collecting standard output until it ends. run_python builds on this and
// splits the text into doubles, while py_list turns doubles into Python source for such a script.
std::string python_output(const std::string& _script) {
  char path[] = "/tmp/kelto_pyref_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  close(fd);
  {
    // The inner block closes the stream, so the whole script is on disk before Python opens it.
    std::ofstream out(path);
    out << _script;
  }
  const std::string cmd = std::string("/usr/bin/python3 ") + path;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) {
    std::remove(path);
    throw std::runtime_error("cannot start /usr/bin/python3");
  }
  std::string text;
  char buf[4096];
  while (const auto n = fread(buf, 1, sizeof(buf), pipe)) {
    text.append(buf, n);
  }
  const int status = pclose(pipe);
  std::remove(path);
  // pclose returns a wait status, not the plain exit code: a script that exits with 1 is reported
  // as 256.
  if (status != 0) {
    throw std::runtime_error("/usr/bin/python3 failed (status " +
                             std::to_string(status) + "): " + text);
  }
  return text;
}

std::vector<double> run_python(const std::string& _script) {
  std::vector<double> values;
  std::istringstream in(python_output(_script));
  std::string word;
  while (in >> word) {
    values.push_back(std::strtod(word.c_str(), nullptr));
  }
  return values;
}

std::string py_list(const std::vector<double>& _values) {
  std::ostringstream out;
  // 17 significant digits bring every finite double back unchanged; 0.1 is written as
  // 0.10000000000000001.
  out.precision(17);
  out << "[";
  for (std::size_t i = 0; i < _values.size(); ++i) {
    out << (i ? ", " : "") << _values[i];
  }
  out << "]";
  return out.str();
}

}  // namespace kelto::test
