#ifndef TESTS_COLUMNAR_NODERUNNER_HPP_
#define TESTS_COLUMNAR_NODERUNNER_HPP_

// Runs the node scripts of tests/columnar/interop/, which use independent
// Arrow and Parquet implementations installed from the npm registry.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <Poco/JSON/Object.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelto::test::columnar {

inline std::string interop_dir() {
  return std::string(KELTO_SOURCE_DIR) + "/tests/columnar/interop";
}

inline bool node_available() {
  return std::system("command -v node >/dev/null 2>&1") == 0;
}

inline std::string shell_quote(const std::string& _s) {
  std::string out = "'";
  for (char c : _s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

/// Runs `node <script> <args...>` in the interop folder; returns stdout and
/// fails the test (with stderr) when the script does not exit with 0.
inline std::string run_node(const std::string& _script,
                            const std::vector<std::string>& _args) {
  const auto err_file =
      std::filesystem::temp_directory_path() /
      ("kelto-node-" + std::to_string(::getpid()) + "-" +
       std::to_string(reinterpret_cast<uintptr_t>(&_args)) + ".err");
  std::string cmd =
      "cd " + shell_quote(interop_dir()) + " && node " + shell_quote(_script);
  for (const auto& a : _args) cmd += " " + shell_quote(a);
  cmd += " 2>" + shell_quote(err_file.string());
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "could not start: " << cmd;
    return out;
  }
  std::array<char, 65536> buf{};
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
    out.append(buf.data(), n);
  const int status = ::pclose(p);
  std::ifstream ef(err_file);
  std::stringstream es;
  es << ef.rdbuf();
  std::filesystem::remove(err_file);
  if (status != 0) {
    ADD_FAILURE() << "node " << _script << " failed (" << status
                  << "): " << es.str();
  }
  return out;
}

inline Poco::JSON::Object::Ptr parse_json(const std::string& _text) {
  Poco::JSON::Parser parser;
  try {
    return parser.parse(_text).extract<Poco::JSON::Object::Ptr>();
  } catch (const Poco::Exception& e) {
    throw std::runtime_error("not JSON (" + e.displayText() +
                             "): " + _text.substr(0, 2000));
  }
}

/// A fresh temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "kelto-col-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& _name) const {
    return path_ + "/" + _name;
  }

 private:
  std::string path_;
};

}  // namespace kelto::test::columnar

/// Skips the test when node is not installed; fails when the npm packages
/// are missing (the test set-up installs them).
#define KELTO_REQUIRE_NODE()                                                   \
  do {                                                                         \
    if (!kelto::test::columnar::node_available()) {                            \
      GTEST_SKIP() << "node is not installed: interoperability test skipped";  \
    }                                                                          \
    ASSERT_TRUE(std::filesystem::exists(kelto::test::columnar::interop_dir() + \
                                        "/node_modules/apache-arrow"))         \
        << "npm packages missing: run scripts/test-services/npm-interop.sh";   \
  } while (0)

#endif  // TESTS_COLUMNAR_NODERUNNER_HPP_
