#ifndef TESTS_TRANSPILATION_SCRIPTPARSERS_HPP_
#define TESTS_TRANSPILATION_SCRIPTPARSERS_HPP_

// The independent SQL parsers of the dialects that no test server runs
// (scripts/test-services/npm-sqlparsers.sh installs them): every statement
// of a "spark sql", "bigquery" or "tsql" script parsed, and the statements
// they reject although the dialect's database runs them, each with the
// parser's fault that makes it reject them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelto::test::parsers {

/// Statements of the exported scripts that an independent parser rejects
/// although the dialect's database runs them, with the reason. Reviewed:
/// every entry names the parser's fault, not ours.
struct KnownRejection {
  std::string dialect_;
  std::string statement_part_;
  std::string error_part_;
  std::string reason_;
};

inline const std::vector<KnownRejection>& known_rejections() {
  static const std::vector<KnownRejection> known = {
      {"bigquery", "DROP TABLE IF EXISTS ", "but \" \" found",
       "node-sql-parser's BigQuery grammar knows DROP TABLE without IF EXISTS "
       "only; BigQuery documents DROP TABLE [IF EXISTS]"},
      {"tsql", "DROP INDEX IF EXISTS ", "Expected \"$\"",
       "node-sql-parser's TransactSQL grammar lacks DROP INDEX IF EXISTS ... "
       "ON, which SQL Server takes since 2016"},
      {"tsql", " DOUBLE PRECISION", "but \"P\" found",
       "node-sql-parser's TransactSQL grammar lacks the type DOUBLE PRECISION, "
       "SQL Server's name for FLOAT(53), in casts and column definitions "
       "alike"},
  };
  return known;
}

/// The folder of the parsers; empty (and the test skipped) where node is
/// not installed.
inline std::filesystem::path folder() {
  return std::filesystem::path(KELTO_SOURCE_DIR) /
         "tests/transpilation/parsers";
}

#define KELTO_REQUIRE_SQL_PARSERS()                                      \
  do {                                                                   \
    if (std::system("command -v node >/dev/null 2>&1") != 0) {           \
      GTEST_SKIP() << "node is not installed: SQL parser test skipped";  \
    }                                                                    \
    ASSERT_TRUE(std::filesystem::exists(kelto::test::parsers::folder() / \
                                        "node_modules/dt-sql-parser"))   \
        << "npm packages missing: run "                                  \
           "scripts/test-services/npm-sqlparsers.sh";                    \
  } while (0)

/// Parses every statement of _script in _dialect; fails the test for each
/// statement rejected for a reason other than a known one. Returns the
/// number of statements.
inline int expect_every_statement_parses(const std::string& _dialect,
                                         const std::string& _script) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("kelto_parse_" + std::to_string(::getpid()) + ".sql");
  {
    std::ofstream out(file, std::ios::binary);
    out << _script;
  }
  const auto command = "cd '" + folder().string() +
                       "' && node parse_sql.mjs '" + _dialect + "' '" +
                       file.string() + "'";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "could not start: " << command;
    return 0;
  }
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    output.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  std::filesystem::remove(file);
  if (status != 0) {
    ADD_FAILURE() << command << " failed (" << status << ")";
    return 0;
  }
  Poco::JSON::Parser parser;
  const auto result = parser.parse(output).extract<Poco::JSON::Object::Ptr>();
  const auto rejected = result->getArray("rejected");
  for (size_t i = 0; i < rejected->size(); ++i) {
    const auto r = rejected->getObject(static_cast<unsigned>(i));
    const auto statement = r->getValue<std::string>("statement");
    const auto error = r->getValue<std::string>("error");
    const auto& known = known_rejections();
    const bool is_known =
        std::any_of(known.begin(), known.end(), [&](const KnownRejection& _k) {
          return _k.dialect_ == _dialect &&
                 statement.find(_k.statement_part_) != std::string::npos &&
                 error.find(_k.error_part_) != std::string::npos;
        });
    EXPECT_TRUE(is_known) << error << "\n" << statement;
  }
  return result->getValue<int>("statements");
}

}  // namespace kelto::test::parsers

#endif  // TESTS_TRANSPILATION_SCRIPTPARSERS_HPP_
