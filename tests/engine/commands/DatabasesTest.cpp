// The database functions of the data layer, called without a connection to
// the engine, on the project's real SQLite file.

#include "engine/commands/Databases.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "logging/AbstractLogger.hpp"

namespace {

namespace commands = engine::commands;

/// Keeps what it is given to log.
class CollectingLogger : public logging::AbstractLogger {
 public:
  void log(const std::string& _msg) const override { lines_.push_back(_msg); }
  // Mutable because log is const in the base class, yet has to append here.
  mutable std::vector<std::string> lines_;
};

// Gives each test an empty project folder "p" under a temporary root, so what one test creates in
// its database is not there for the next.
class DatabasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process get the same path, so they rely on TearDown to empty it.
    root_ = std::filesystem::temp_directory_path() /
            ("kelto-databases-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "p");
    options_.all_projects_directory_ = root_.string() + "/";
    options_.project_ = "p";
  }

  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  engine::config::Options options_;
};

TEST_F(DatabasesTest, ScriptRunsWithMaskedLogAndIsReadBack) {
  const commands::Databases databases(options_);
  CollectingLogger logger;

  commands::execute(databases, "default",
                    "CREATE TABLE t (a TEXT, b INTEGER);"
                    "INSERT INTO t VALUES ('secret', 1), ('x', 2);",
                    logger);

  // One logged line for each of the two statements. The INSERT holds the text 'secret', so the
  // loop below fails if a literal reaches the log as written.
  ASSERT_EQ(logger.lines_.size(), 2u);
  for (const auto& line : logger.lines_) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }

  EXPECT_EQ(databases.names(), std::vector<std::string>{"default"});
  EXPECT_EQ(jsonutils::JSON::stringify(databases.tables()),
            "{\"default\":[\"t\"]}");
  EXPECT_EQ(jsonutils::JSON::stringify(
                commands::select(databases, "default", "SELECT a FROM t;")),
            "{\"a\":[\"secret\",\"x\"]}");
  // The columns come from the named table when the query is empty, and from the query when the
  // table name is empty.
  EXPECT_EQ(commands::colnames(databases, "default", "t", ""),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(commands::colnames(databases, "default", "", "SELECT b FROM t"),
            std::vector<std::string>{"b"});
}

TEST_F(DatabasesTest, RefusedRequestsChangeNothing) {
  const commands::Databases databases(options_);
  CollectingLogger logger;

  // No table "t" was created in this test's fresh project, so there is nothing to copy.
  EXPECT_THROW(commands::copy_table(databases, "default", "t", "default", "u"),
               std::runtime_error);
  commands::FileLoad load;
  load.files_ = {"does-not-matter.csv"};
  load.quotechar_ = "\"";
  // Two characters where a single separator is expected. The named file does not exist either, so
  // the check is only that the call throws and logs nothing.
  load.sep_ = ";;";
  EXPECT_THROW(commands::read_csv(databases, "default", "t", load, logger),
               std::runtime_error);
  EXPECT_TRUE(logger.lines_.empty());
  EXPECT_THROW(commands::execute(databases, "nowhere", "SELECT 1;", logger),
               std::exception);
  // "default" is still listed, with no tables: neither the refused copy nor the refused load left
  // a "t" or "u" behind.
  EXPECT_EQ(jsonutils::JSON::stringify(databases.tables()), "{\"default\":[]}");
}

}  // namespace
