#ifndef TESTS_TRANSPILATION_SERVERCLIENTS_HPP_
#define TESTS_TRANSPILATION_SERVERCLIENTS_HPP_

// The PostgreSQL and MariaDB servers that scripts/test-services/databases.sh
// starts (its env.sh names them), reached through their command-line
// clients, which read a script from standard input.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelto::test::servers {

inline std::string env(const char* _name) {
  const char* v = std::getenv(_name);
  return v ? v : "";
}

inline std::string shell_quote(const std::string& _text) {
  std::string out = "'";
  for (const char c : _text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

/// One server, reached through its command-line client.
struct Server {
  std::string name_;
  std::string command_;  // reads a script from standard input
};

inline std::optional<Server> postgres() {
  if (env("KELTO_TEST_PG_PORT").empty()) {
    return std::nullopt;
  }
  setenv("PGPASSWORD", env("KELTO_TEST_PG_PASSWORD").c_str(), 1);
  const auto psql = env("KELTO_TEST_PSQL").empty() ? std::string("psql")
                                                   : env("KELTO_TEST_PSQL");
  return Server{"postgres",
                shell_quote(psql) + " -X -q -A -t -F '|' -v ON_ERROR_STOP=1" +
                    " -h " + shell_quote(env("KELTO_TEST_PG_HOST")) + " -p " +
                    shell_quote(env("KELTO_TEST_PG_PORT")) + " -U " +
                    shell_quote(env("KELTO_TEST_PG_USER")) + " -d " +
                    shell_quote(env("KELTO_TEST_PG_DBNAME"))};
}

inline std::optional<Server> mariadb() {
  if (env("KELTO_TEST_MARIADB_PORT").empty()) {
    return std::nullopt;
  }
  setenv("MYSQL_PWD", env("KELTO_TEST_MARIADB_PASSWORD").c_str(), 1);
  return Server{"mysql",
                "mariadb --batch --skip-column-names --protocol=TCP -h " +
                    shell_quote(env("KELTO_TEST_MARIADB_HOST")) + " -P " +
                    shell_quote(env("KELTO_TEST_MARIADB_PORT")) + " -u " +
                    shell_quote(env("KELTO_TEST_MARIADB_USER")) + " " +
                    shell_quote(env("KELTO_TEST_MARIADB_DBNAME"))};
}

/// Runs the script and returns what the client printed; a failing script
/// fails the test with the client's message.
inline std::string run(const Server& _server, const std::string& _sql) {
  // One file per process: ctest runs the server cases side by side.
  const auto file = ::testing::TempDir() + "kelto_server_script_" +
                    _server.name_ + "_" + std::to_string(getpid()) + ".sql";
  {
    std::ofstream out(file, std::ios::binary);
    out << _sql;
  }
  const auto cmd = _server.command_ + " < " + shell_quote(file) + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) {
    throw std::runtime_error("Could not start the client.");
  }
  std::string output;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    output.append(buf.data(), n);
  }
  const int status = pclose(pipe);
  std::remove(file.c_str());
  if (status != 0) {
    throw std::runtime_error("The script failed on " + _server.name_ + ":\n" +
                             output);
  }
  return output;
}

/// The lines of the output, each split at the client's separator.
inline std::vector<std::vector<std::string>> rows(const std::string& _output,
                                                  const char _sep) {
  std::vector<std::vector<std::string>> result;
  std::istringstream lines(_output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      continue;
    }
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, _sep)) {
      fields.push_back(field);
    }
    if (line.back() == _sep) {
      fields.emplace_back();  // a NULL at the end of the line
    }
    result.push_back(fields);
  }
  return result;
}

/// The message of a test that needs the servers when they are absent.
inline constexpr const char* kNoServer =
    "No server: run scripts/test-services/databases.sh start <dir> and source "
    "<dir>/env.sh to run this test.";

}  // namespace kelto::test::servers

#endif  // TESTS_TRANSPILATION_SERVERCLIENTS_HPP_
