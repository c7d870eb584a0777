// The parts of a pipeline's SQL export that work on statements alone: the
// size threshold and the names of the tables that statements create.

#include "engine/pipelines/ToSQL.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transpilation/SQLite3Generator.hpp"

namespace {

using engine::pipelines::ToSQL;

const std::string FEATURE =
    "DROP TABLE IF EXISTS \"FEATURE_1_2\";\n\nCREATE TABLE \"FEATURE_1_2\" AS\n"
    "SELECT COUNT( * ) AS \"feature_1_2\" FROM \"T\";\n\n\n";

TEST(ToSQL, StatementsLongerThanTheThresholdAreReplaced) {
  const transpilation::SQLite3Generator dialect;
  const std::vector<std::string> sql = {FEATURE, ""};
  const auto n = FEATURE.size();

  EXPECT_EQ(ToSQL::overwrite_oversized_features(dialect, sql, std::nullopt),
            sql);
  EXPECT_EQ(ToSQL::overwrite_oversized_features(dialect, sql, n), sql);

  const auto cut = ToSQL::overwrite_oversized_features(dialect, sql, n - 1);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], "-- The size of the SQL code for FEATURE_1_2 is " +
                        std::to_string(n) +
                        " characters, which is greater than the "
                        "size_threshold of " +
                        std::to_string(n - 1) +
                        "!\n-- To display very long features like this "
                        "anyway, increase the size_threshold or set the "
                        "size_threshold to None.\n" +
                        dialect.drop_table_if_exists("FEATURE_1_2") +
                        "CREATE TABLE \"FEATURE_1_2\";\n\n\n");
  // An empty statement is never longer than a threshold.
  EXPECT_EQ(cut[1], "");
  EXPECT_EQ(ToSQL::overwrite_oversized_features(dialect, sql, 0)[1], "");
}

TEST(ToSQL, FeatureNamesAreFoundAfterTheDropStatement) {
  const transpilation::SQLite3Generator dialect;
  EXPECT_EQ(ToSQL::parse_feature_name(dialect, FEATURE), "FEATURE_1_2");
  // A replaced statement starts with comment lines and keeps its name.
  const auto replaced =
      ToSQL::overwrite_oversized_features(dialect, {FEATURE}, 0).at(0);
  EXPECT_EQ(ToSQL::parse_feature_name(dialect, replaced), "FEATURE_1_2");
  EXPECT_EQ(ToSQL::parse_feature_name(dialect, "SELECT 1;"), "");
}

}  // namespace
