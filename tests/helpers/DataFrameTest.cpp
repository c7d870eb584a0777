// Tests of src/helpers/DataFrame.hpp: shares the engine storage; views and
// collect; zero filled columns in memory.

#include "helpers/DataFrame.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>

#include <cmath>

#include "fct/collect.hpp"
#include "helpers/Features.hpp"
#include "helpers/LearnerFixture.hpp"
#include "support/TextChecks.hpp"

namespace {

using kelto::test::error_of;
using kelto::test::LearnerFixture;
using kelto::test::schema;

// Follows data from a column's storage to what the learners read: single columns and views,
// feature columns in memory or in a pool, then whole frames with their lookups, subviews and time
// stamp index. Frames are loaded from CSV text through a LearnerFixture, whose code() turns a key
// into the integer that find and find_range expect, so keys and frames in a test must come from
// the same fixture. find yields a range of pointers to row numbers, which rows_of copies into a
// vector for comparison.
std::vector<size_t> rows_of(const fct::Range<const size_t*>& _range) {
  return std::vector<size_t>(_range.begin(), _range.end());
}

TEST(LearnerColumnTest, SharesTheEngineStorage) {
  LearnerFixture fx;
  // The second row has empty cells for x and t; they must arrive as NaN and as a null string.
  const auto engine_df = fx.load("T", "k,x,t\na,1.5,Hi\nb,,\n",
                                 schema({}, {"k"}, {"x"}, {}, {"t"}, {}));
  const auto df =
      engine::learnerframes::to_immutable(engine_df, std::nullopt, false);
  ASSERT_EQ(df.numericals.size(), 1u);
  const auto& x = df.numericals[0];
  // No copy: the learner column reads the engine column's values in place.
  EXPECT_EQ(x.data_ptr, engine_df.float_column("x", "numerical").data());
  EXPECT_EQ(x.nrows, 2u);
  EXPECT_EQ(x[0], 1.5);
  EXPECT_TRUE(std::isnan(x[1]));
  EXPECT_EQ(df.text[0][0], strings::String("Hi"));
  EXPECT_TRUE(df.text[0][1].is_null());

  // A copy outlives the original handle and the engine frame.
  std::optional<helpers::Column<double>> copy;
  {
    const auto df2 = engine::learnerframes::to_immutable(
        fx.load("U", "x\n7.5\n", schema({}, {}, {"x"}, {}, {}, {})),
        std::nullopt, false);
    // The copy leaves the scope in which df2 and the engine frame die, so it must keep the storage
    // alive itself; a bare pointer would dangle at the read below.
    copy.emplace(df2.numericals[0]);
  }
  EXPECT_EQ((*copy)[0], 7.5);

  // An empty stored text reads as null from an in-memory column too.
  const helpers::Column<strings::String> text(
      std::make_shared<const std::vector<strings::String>>(
          std::vector<strings::String>{strings::String(""),
                                       strings::String("a")}),
      "t");
  EXPECT_TRUE(text[0].is_null());
  EXPECT_EQ(text[1], strings::String("a"));
}

TEST(LearnerColumnTest, ViewsAndCollect) {
  const helpers::Column<std::int32_t> col(
      std::make_shared<const std::vector<std::int32_t>>(
          std::vector<std::int32_t>{7, 9, 7, 5}),
      "c");
  // The view holds row numbers into the column, in their own order and with repeats allowed.
  const helpers::ColumnView<std::int32_t, std::vector<size_t>> view(
      col, std::make_shared<const std::vector<size_t>>(
               std::vector<size_t>{3, 1, 3}));
  // Counts the selected rows, not the four of the column.
  EXPECT_EQ(view.nrows(), 3u);
  // Position 0 selects row 3, whose value is 5.
  EXPECT_EQ(view[0], 5);
  // Rows 3, 1 and 3 give 5, 9 and 5; the 7 is in no selected row.
  EXPECT_EQ(fct::collect::set(view), (std::set<std::int32_t>{5, 9}));

  const helpers::Column<double> values(
      std::make_shared<const std::vector<double>>(
          std::vector<double>{0.5, 1.5}),
      "v");
  // With a map as the selection the index is a key, not a position: 42 leads to row 1.
  const helpers::ColumnView<double, std::map<int, int>> mapped(
      values,
      std::make_shared<const std::map<int, int>>(std::map<int, int>{{42, 1}}));
  EXPECT_EQ(mapped[42], 1.5);
}

TEST(FeaturesTest, ZeroFilledColumnsInMemory) {
  // The number of rows comes first, then the number of columns.
  helpers::Features features(3, 2);
  ASSERT_EQ(features.size(), 2u);
  for (const auto& f : features) {
    EXPECT_EQ(f.size(), 3u);
    for (const auto v : f) {
      EXPECT_EQ(v, 0.0);
    }
  }
  features[1][2] = 4.0;
  // The read-only feature is made from the column's pointer and sees the value written just
  // before.
  const auto ro = helpers::Features::to_feature<true>(
      helpers::Features::get_ptr(features[1]));
  EXPECT_EQ(ro.size(), 3u);
  EXPECT_EQ(ro[2], 4.0);
  // A column held in memory leaves data_ptr null, so a null here does not mean there are no
  // values.
  EXPECT_EQ(ro.data_ptr, nullptr);
  // Index 3 is one past the end; at() checks the range.
  EXPECT_THROW(ro.at(3), std::out_of_range);

  EXPECT_TRUE(helpers::Features(0, 0).empty());
  // Columns without rows still exist: at(1) succeeds and gives an empty column.
  const helpers::Features rowless(0, 2);
  EXPECT_EQ(rowless.at(1).size(), 0u);

  const helpers::Feature<double, true> none;
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.data(), nullptr);
}

TEST(FeaturesTest, ZeroFilledColumnsInAPoolWithAFolder) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("kelto-features-" + std::to_string(::getpid()));
  {
    // The features and the read-only handle live in this inner block, so both are gone before the
    // folder is checked for leftovers.
    helpers::Features features(3, 2, folder.string() + "/");
    ASSERT_EQ(features.size(), 2u);
    for (const auto& f : features) {
      EXPECT_TRUE(f.is_memory_mapped());
      EXPECT_EQ(std::vector<double>(f.begin(), f.end()),
                (std::vector<double>{0.0, 0.0, 0.0}));
    }
    features[1][2] = 4.0;
    const auto ro = helpers::Features::to_feature<true>(
        helpers::Features::get_ptr(features[1]));
    EXPECT_EQ(ro.size(), 3u);
    EXPECT_EQ(ro[2], 4.0);
    // Shows that files existed while the features lived; otherwise the check after the block would
    // prove nothing.
    EXPECT_FALSE(std::filesystem::is_empty(folder));
  }
  // The pool's files go with the features.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // The folder itself outlives the features, so the test removes it.
  std::filesystem::remove_all(folder);
}

class LearnerDataFrameTest : public ::testing::Test {
 protected:
  // Rows: 0 a, 1 b, 2 a, 3 (empty key), 4 c.
  helpers::DataFrame peripheral() {
    // "upper" and the generated column hold the same values, ts + 15 in each row (5 and 20, 18 and
    // 33), so tests can tell an effect of the name from one of the values. cid is join key 0 and
    // oid is join key 1, the numbers that find takes.
    return fx_.learner("orders",
                       "cid,oid,ts,upper,$KELTO_GENERATED_TSts+15,amount,y\n"
                       "a,o1,5,20,20,1,0\n"
                       "b,o2,18,33,33,2,1\n"
                       "a,o3,12,27,27,3,0\n"
                       ",o4,1,16,16,4,1\n"
                       "c,o5,28,43,43,5,0\n",
                       schema({}, {"cid", "oid"}, {"amount"}, {"y"}, {},
                              {"ts", "upper", "$KELTO_GENERATED_TSts+15"}));
  }

  // GoogleTest builds a new fixture object for each test, so codes are shared by the frames of one
  // test but not between tests.
  LearnerFixture fx_;
};

TEST_F(LearnerDataFrameTest, FromCSVWithSchemaRolesAndMissingColumns) {
  const auto engine_df =
      fx_.load("T", "k,c,n,y,t,ts\na,x,1.5,0,hi,3\nb,y,2.5,1,ho,4\n",
               schema({"c"}, {"k"}, {"n"}, {"y"}, {"t"}, {"ts"}));
  // The last argument decides whether the targets are taken over; with false, further below, the
  // list of targets stays empty.
  const auto df =
      engine::learnerframes::to_immutable(engine_df, std::nullopt, true);
  EXPECT_EQ(df.name, "T");
  EXPECT_EQ(df.nrows(), 2u);
  EXPECT_EQ(df.targets.size(), 1u);
  EXPECT_EQ(df.indices.size(), 1u);
  // This constructor takes its lists in another order than the helper schema(): the join keys come
  // third and the table name fourth.
  EXPECT_EQ(df.to_schema(), schema::Schema({"c"}, {}, {"k"}, "T", {"n"}, {"y"},
                                           {"t"}, {"ts"}, {}, {}));
  EXPECT_TRUE(
      engine::learnerframes::to_immutable(engine_df, std::nullopt, false)
          .targets.empty());

  // Converts the same engine frame with the given schema and returns the text of the error.
  const auto with = [&](const schema::Schema& s) {
    return error_of(
        [&] { engine::learnerframes::to_immutable(engine_df, s, true); });
  };
  EXPECT_EQ(with(schema({}, {"nope"}, {}, {}, {}, {})),
            "Data frame 'T' contains no join key named 'nope'!");
  EXPECT_EQ(with(schema({}, {}, {}, {}, {}, {"nope"})),
            "Data frame 'T' contains no time stamp named 'nope'!");
  // The column n exists, but as a numerical: a column is looked up by role and name together.
  EXPECT_EQ(with(schema({"n"}, {}, {}, {}, {}, {})),
            "Data frame 'T' contains no categorical column named 'n'!");
}

TEST_F(LearnerDataFrameTest, TheFirstOfEqualNamesWins) {
  const auto engine_df =
      fx_.load("T", "k,j\na,b\n", schema({}, {"k", "j"}, {}, {}, {}, {}));
  const auto& k = engine_df.join_keys().at(0);
  const auto& j = engine_df.join_keys().at(1);
  // Both columns get the name "key" over different data, so the position returned below tells
  // which of them was found.
  const helpers::Column<std::int32_t> first(k.const_data_ptr(), "key", {}, "");
  const helpers::Column<std::int32_t> second(j.const_data_ptr(), "key", {}, "");
  const helpers::DataFrame df(
      helpers::DataFrameParams{.join_keys = {first, second}, .name = "T"});
  EXPECT_EQ(df.find_ix_join_key("key"), 0u);
}

TEST_F(LearnerDataFrameTest, RowCountsByRoleOrder) {
  // With text as the sole role, the row count has to come from the text column.
  const auto text_only =
      fx_.learner("T", "t\nx\ny\nz\n", schema({}, {}, {}, {}, {"t"}, {}));
  EXPECT_EQ(text_only.nrows(), 3u);
  // A frame without columns has 0 rows and does not throw.
  EXPECT_EQ(helpers::DataFrame(helpers::DataFrameParams{}).nrows(), 0u);
}

TEST_F(LearnerDataFrameTest, FindAndSubviews) {
  const auto df = peripheral();
  EXPECT_EQ(rows_of(df.find(fx_.code("a"), 0)), (std::vector<size_t>{0, 2}));
  EXPECT_TRUE(rows_of(df.find(fx_.code("zz"), 0)).empty());
  // A code that occurs in no row gives an empty range, not an error.
  EXPECT_TRUE(rows_of(df.find(12345, 0)).empty());
  // The second argument picks the join key: 1 is oid, and o4 is in row 3.
  EXPECT_EQ(rows_of(df.find(fx_.code("o4"), 1)), (std::vector<size_t>{3}));

  // A subview on the second join key keeps every row; find at 0 on it gives
  // what find at 1 gives on the frame.
  const auto sub = df.create_subview(helpers::CreateSubviewParams{
      .join_key = "oid", .time_stamp = "", .upper_time_stamp = "upper"});
  EXPECT_EQ(sub.nrows(), df.nrows());
  ASSERT_EQ(sub.join_keys.size(), 1u);
  EXPECT_EQ(sub.join_keys[0].name, "oid");
  EXPECT_EQ(rows_of(sub.find(fx_.code("o4"), 0)), (std::vector<size_t>{3}));
  // No time stamps; every time stamp but the upper one is a numerical.
  EXPECT_TRUE(sub.time_stamps.empty());
  // The former time stamps are appended after the frame's own numericals. "upper" is left out, and
  // the target y is not among them because lagged targets were not asked for.
  EXPECT_EQ(
      sub.to_schema().numerical_,
      (std::vector<std::string>{"amount", "ts", "$KELTO_GENERATED_TSts+15"}));
  EXPECT_FALSE(sub.ts_index);

  // An ordinary upper time stamp: two time stamps, no index.
  const auto ordinary = df.create_subview(helpers::CreateSubviewParams{
      .allow_lagged_targets = true,
      .join_key = "cid",
      .population_join_keys =
          helpers::ColumnView<std::int32_t, std::vector<size_t>>(
              df.join_keys[0], nullptr),
      .time_stamp = "ts",
      .upper_time_stamp = "upper"});
  EXPECT_EQ(ordinary.to_schema().time_stamps_,
            (std::vector<std::string>{"ts", "upper"}));
  EXPECT_FALSE(ordinary.ts_index);
  // Lagged targets appear as targets and as numericals.
  EXPECT_EQ(ordinary.to_schema().targets_, (std::vector<std::string>{"y"}));
  // The order is the frame's numericals, then the targets, then the time stamps. ts is listed here
  // although it also serves as a time stamp; "upper" again is not.
  EXPECT_EQ(ordinary.to_schema().numerical_,
            (std::vector<std::string>{"amount", "y", "ts",
                                      "$KELTO_GENERATED_TSts+15"}));
}

TEST_F(LearnerDataFrameTest, MissingJoinKeysAndTimeStamps) {
  const auto df = peripheral();
  // Without a name modifier the message is short; with one it also lists the names that do exist,
  // passed through the modifier.
  EXPECT_EQ(error_of([&] { df.find_ix_join_key("x"); }),
            "Join key named 'x' not found in table 'orders'");
  const auto identity = [](const std::string& s) { return s; };
  EXPECT_EQ(error_of([&] { df.find_ix_join_key("x", identity); }),
            "Join key named 'x' not found in table 'orders'. Found 2 join "
            "keys: 'cid', 'oid'.");
  EXPECT_EQ(error_of([&] { df.find_ix_time_stamp("x", identity); }),
            "Time stamp named 'x' not found in table 'orders'. Found 3 time "
            "stamps: 'ts', 'upper', '$KELTO_GENERATED_TSts+15'.");
  const auto none =
      fx_.learner("T", "n\n1\n", schema({}, {}, {"n"}, {}, {}, {}));
  // With nothing to list, the message ends at the colon.
  EXPECT_EQ(error_of([&] { none.find_ix_join_key("x", identity); }),
            "Join key named 'x' not found in table 'T'. Found 0 join keys:");
  EXPECT_EQ(error_of([&] {
              // The join key is found, so the error is that of the time stamp, and it shows that
              // create_subview hands the modifier on.
              df.create_subview(
                  helpers::CreateSubviewParams{.join_key = "cid",
                                               .colname_modifier = identity,
                                               .time_stamp = "nope"});
            }),
            "Time stamp named 'nope' not found in table 'orders'. Found 3 time "
            "stamps: 'ts', 'upper', '$KELTO_GENERATED_TSts+15'.");
}

TEST_F(LearnerDataFrameTest, TimeStampIndexOfAGeneratedUpperTimeStamp) {
  const auto df = peripheral();
  // The population's join keys a, a, c, b at the selected rows 0 and 2.
  const helpers::Column<std::int32_t> population_keys(
      std::make_shared<const std::vector<std::int32_t>>(
          std::vector<std::int32_t>{fx_.code("a"), fx_.code("c"), fx_.code("a"),
                                    fx_.code("b")}),
      "cid");
  // The view selects rows 0 and 1 of the population, which are a and c. The key b stands at row 3
  // and is not selected.
  const auto params = helpers::CreateSubviewParams{
      .join_key = "cid",
      .population_join_keys =
          helpers::ColumnView<std::int32_t, std::vector<size_t>>(
              population_keys, std::make_shared<const std::vector<size_t>>(
                                   std::vector<size_t>{0, 1})),
      .time_stamp = "ts",
      .upper_time_stamp = "$KELTO_GENERATED_TSts+15"};
  const auto sub = df.create_subview(params);
  EXPECT_EQ(sub.to_schema().time_stamps_,
            (std::vector<std::string>{"ts", "$KELTO_GENERATED_TSts+15"}));
  ASSERT_TRUE(sub.ts_index);
  // The memory is the distance from a time stamp to its upper one, for instance 20 - 5.
  EXPECT_EQ(sub.ts_index->memory, 15.0);
  // Only the rows of the selected keys a and c are indexed, not b's.
  EXPECT_EQ(sub.ts_index->row_indices, (std::vector<size_t>{0, 2, 4}));
  const auto window = [&](const std::string& _key, const double _t) {
    // find_range returns offsets into row_indices, not row numbers, with hi exclusive; the window
    // translates them into rows.
    const auto [lo, hi] = sub.ts_index->find_range(fx_.code(_key), _t);
    return std::vector<size_t>(sub.ts_index->row_indices.begin() + lo,
                               sub.ts_index->row_indices.begin() + hi);
  };
  // A row is in the window if ts <= t < ts + 15. Row 2 has ts 12, so the lower bound is inclusive.
  EXPECT_EQ(window("a", 12.0), (std::vector<size_t>{0, 2}));
  // Row 0 ends at 5 + 15 = 20 and has just dropped out: the upper bound is exclusive. Row 2 stays
  // until 27, when the window is empty.
  EXPECT_EQ(window("a", 20.0), (std::vector<size_t>{2}));
  EXPECT_EQ(window("a", 27.0), std::vector<size_t>{});
  // Row 4 runs from 28 to 43.
  EXPECT_EQ(window("c", 40.0), (std::vector<size_t>{4}));

  // Without a population selection there is no index.
  auto no_pop = params;
  no_pop.population_join_keys = std::nullopt;
  EXPECT_FALSE(df.create_subview(no_pop).ts_index);
}

TEST_F(LearnerDataFrameTest, AMissingFirstTimeStampDoesNotEmptyTheWindows) {
  // Row 0 has no time stamp, so its upper time stamp is missing too.
  const auto df = fx_.learner(
      "orders",
      "cid,ts,$KELTO_GENERATED_TSts+10\n"
      "a,,\n"
      "a,5,15\n"
      "a,9,19\n",
      schema({}, {"cid"}, {}, {}, {}, {"ts", "$KELTO_GENERATED_TSts+10"}));
  const helpers::Column<std::int32_t> keys(
      std::make_shared<const std::vector<std::int32_t>>(
          std::vector<std::int32_t>{fx_.code("a")}),
      "cid");
  const auto sub = df.create_subview(helpers::CreateSubviewParams{
      .join_key = "cid",
      .population_join_keys =
          helpers::ColumnView<std::int32_t, std::vector<size_t>>(keys, nullptr),
      .time_stamp = "ts",
      .upper_time_stamp = "$KELTO_GENERATED_TSts+10"});
  ASSERT_TRUE(sub.ts_index);
  // Taken from a row that has both time stamps, 15 - 5. A memory taken from row 0 would be NaN,
  // every comparison with it would be false, and no window would contain a row.
  EXPECT_EQ(sub.ts_index->memory, 10.0);
  const auto [lo, hi] = sub.ts_index->find_range(fx_.code("a"), 10.0);
  // At 10 the window reaches back to just after 0, which covers ts 5 and 9; the row without a time
  // stamp stays outside.
  EXPECT_EQ(hi - lo, 2u);

  // With no row that has both, no index: the learners then test every row
  // against its upper time stamp.
  const auto empty = fx_.learner(
      "orders", "cid,ts,$KELTO_GENERATED_TSts+10\na,,\na,3,\n",
      schema({}, {"cid"}, {}, {}, {}, {"ts", "$KELTO_GENERATED_TSts+10"}));
  // The second row has a time stamp but no upper one, so no distance can be taken from it. The
  // keys can be reused because this frame comes from the same fixture.
  EXPECT_FALSE(
      empty
          .create_subview(helpers::CreateSubviewParams{
              .join_key = "cid",
              .population_join_keys =
                  helpers::ColumnView<std::int32_t, std::vector<size_t>>(
                      keys, nullptr),
              .time_stamp = "ts",
              .upper_time_stamp = "$KELTO_GENERATED_TSts+10"})
          .ts_index);
}

}  // namespace
