// What the tree learners share for snowflake models: the row maps that carry
// a sub-ensemble's predictions to its parent's rows, the subfeature columns,
// and the names and SQL of the subfeature tables.
#include "learners/Subensembles.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/containers/Column.hpp"
#include "helpers/DataFrame.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "support/TreeLearnerSupport.hpp"

namespace {

using kelto::test::index_of;
using kelto::test::shared;
helpers::DataFrame table(const std::string& _name,
                         const std::vector<std::int32_t>& _keys,
                         const std::vector<double>& _ts) {
  std::vector<helpers::Column<double>> ts;
  if (!_ts.empty()) {
    ts.emplace_back(shared(_ts), "ts");
  }
  return helpers::DataFrame(helpers::DataFrameParams{
      .indices = {index_of(_keys)},
      .join_keys = {helpers::Column<std::int32_t>(shared(_keys), "id")},
      .name = _name,
      .time_stamps = ts});
}

helpers::DataFrameView all_rows(const helpers::DataFrame& _df) {
  auto rows = std::make_shared<std::vector<size_t>>();
  for (size_t i = 0; i < _df.nrows(); ++i) {
    rows->push_back(i);
  }
  return helpers::DataFrameView(_df, rows);
}

// A parent row with three matching rows whose values are 1, 2 and 6 gets 3
// by average and 9 by sum; a row without matches gets 0.
TEST(Subensembles, RowMapsAverageOrSumTheMatchedRows) {
  const auto parent = table("population", {1, 2, 3}, {});
  const auto peripheral = table("p", {1, 1, 1, 3, 9}, {});
  const auto parent_rows = all_rows(parent);
  const auto sub_rows = all_rows(peripheral);
  const std::vector<double> values = {1.0, 2.0, 6.0, 5.0, 7.0};
  const struct {
    bool avg;
    std::vector<double> expected;
  } cases[] = {{true, {3.0, 0.0, 5.0}}, {false, {9.0, 0.0, 5.0}}};
  for (const auto& c : cases) {
    const auto map =
        learners::RowMap::make(parent_rows, peripheral, sub_rows, c.avg);
    EXPECT_EQ(map.num_sources(), 5u);
    EXPECT_EQ(map.num_targets(), 3u);
    EXPECT_EQ(map.apply(values), c.expected);
    // A row that matches no parent row (key 9) reaches nothing.
    EXPECT_EQ(map.begin(4), map.end(4));
  }
}

// Sample weights: a source row gets 1.0 when a parent row of positive (or
// NaN) weight reaches it, whatever the weight; maps of two levels compose.
TEST(Subensembles, SampleWeightsAndComposedMaps) {
  const auto parent = table("population", {1, 2}, {});
  const auto peripheral = table("p", {1, 2, 2}, {});
  const auto map = learners::RowMap::make(all_rows(parent), peripheral,
                                          all_rows(peripheral), true);
  EXPECT_EQ(map.sample_weights({0.0, 2.0}),
            (std::vector<double>{0.0, 1.0, 1.0}));
  EXPECT_EQ(map.sample_weights({std::nan(""), 0.0}),
            (std::vector<double>{1.0, 0.0, 0.0}));

  const auto lower = table("q", {1, 2, 2, 2}, {});
  const auto lower_map = learners::RowMap::make(all_rows(peripheral), lower,
                                                all_rows(lower), false);
  const auto both = lower_map.then(map);
  EXPECT_EQ(both.num_sources(), 4u);
  EXPECT_EQ(both.num_targets(), 2u);
  // Parent 2 averages p rows 1 and 2, each of which sums q rows 1 to 3.
  EXPECT_EQ(both.apply({1.0, 10.0, 20.0, 30.0}),
            (std::vector<double>{1.0, 60.0}));
}

// Matches follow the time stamps as the trees' matches do: a lower time
// stamp equal to the parent's matches.
TEST(Subensembles, RowMapsFollowTheTimeStamps) {
  const auto parent = table("population", {1}, {10.0});
  const auto peripheral = table("p", {1, 1, 1}, {5.0, 10.0, 11.0});
  const auto map = learners::RowMap::make(all_rows(parent), peripheral,
                                          all_rows(peripheral), false);
  EXPECT_EQ(map.apply({1.0, 2.0, 4.0}), (std::vector<double>{3.0}));
}

TEST(Subensembles, SubfeatureColumnsAndTheirSQL) {
  const auto peripheral = table("p", {1, 1, 1, 1}, {});
  auto rows = std::make_shared<std::vector<size_t>>(std::vector<size_t>{3, 1});
  const learners::SubfeatureColumns columns(
      helpers::DataFrameView(peripheral, rows),
      {shared(std::vector<double>{30.0, 10.0})});
  EXPECT_EQ(columns.value(0, 3), 30.0);
  EXPECT_EQ(columns.value(0, 1), 10.0);
  EXPECT_TRUE(std::isnan(columns.value(0, 0)));
  EXPECT_TRUE(std::isnan(columns.value(0, 100)));

  const transpilation::SQLite3Generator gen;
  EXPECT_EQ(learners::SubfeatureSQL::column(gen, "1_", 0, 2),
            "f_1_1.\"feature_1_1_3\"");
  const auto sql = learners::SubfeatureSQL::table(
      gen, "P$KELTO_STAGING_TABLE_NUM2", "1_", 0, 2);
  EXPECT_NE(sql.find("\"FEATURES_1_1\""), std::string::npos);
  EXPECT_NE(sql.find("\"P__STAGING_TABLE_2\""), std::string::npos);
  EXPECT_NE(sql.find("\"feature_1_1_2\""), std::string::npos);
  EXPECT_NE(learners::SubfeatureSQL::join(gen, "1_", 0).find("f_1_1"),
            std::string::npos);

  // The table of q's words follows q and bears q's staging number.
  const std::vector<schema::Schema> schemas = {
      table("p$KELTO_STAGING_TABLE_NUM2", {1}, {}).to_schema(),
      table("q$KELTO_STAGING_TABLE_NUM3", {1}, {}).to_schema(),
      table("q$KELTO_STAGING_TABLE_NUM3$KELTO_TEXT_FIELDnote", {1}, {})
          .to_schema()};
  EXPECT_EQ(learners::SubfeatureSQL::staging_table(schemas, "q", "Dravik"),
            "q$KELTO_STAGING_TABLE_NUM3");
  EXPECT_EQ(learners::SubfeatureSQL::staging_table(
                schemas, "q$KELTO_TEXT_FIELDnote", "Dravik"),
            "q$KELTO_STAGING_TABLE_NUM3$KELTO_TEXT_FIELDnote");
  EXPECT_THROW(learners::SubfeatureSQL::staging_table(schemas, "r", "Dravik"),
               std::runtime_error);
}

}  // namespace
