// Tests of src/engine/preprocessors/Mapping.hpp: categories of the population;
// categories of a joined table; two targets discrete values and threads agree.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/preprocessors/Mapping.hpp"
#include "engine/preprocessors/PreprocessorParser.hpp"
#include "engine/preprocessors/PreprocessorsSupport.hpp"
#include "jsonutils/JSON.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using engine::preprocessors::Mapping;
using engine::preprocessors::PreprocessorParser;
using kelto::test::DataFrame;
using kelto::test::Frame;
using kelto::test::kNaN;
using kelto::test::Texts;

// _aggregations is pasted in as raw JSON, so callers pass the brackets and quotes too, as in
// ["AVG", "COUNT"]. By default no category is too rare and several threads are allowed.
fct::Ref<engine::preprocessors::Preprocessor> mapping(
    const std::string& _aggregations, const int _min_freq = 0,
    const bool _multithreading = true) {
  return PreprocessorParser::parse(
      *kelto::test::parse_object(R"({"type_": "Mapping", "aggregation_": )" +
                                 _aggregations + R"(, "min_freq_": )" +
                                 std::to_string(_min_freq) +
                                 R"(, "multithreading_": )" +
                                 (_multithreading ? "true" : "false") + "}"),
      {});
}

/// The values of a frame's numerical column by name.
std::vector<double> column(const DataFrame& _df, const std::string& _name) {
  for (const auto& col : _df.numericals()) {
    if (col.name() == _name) {
      return kelto::test::values_of(col);
    }
  }
  // ADD_FAILURE records the failure but does not return. The empty result then also fails the size
  // check in expect_values, so a missing column cannot pass as a match.
  ADD_FAILURE() << "no column " << _name;
  return {};
}

void expect_values(const std::vector<double>& _actual,
                   const std::vector<double>& _expected) {
  // The sizes must agree before the loop indexes both lists. ASSERT leaves only this function, so
  // the calling test goes on after a mismatch.
  ASSERT_EQ(_actual.size(), _expected.size());
  for (std::size_t i = 0; i < _expected.size(); ++i) {
    // Expected lists may hold kNaN for a row without a value, which a plain == would never match;
    // hence agree.
    EXPECT_TRUE(kelto::test::agree(_actual[i], _expected[i], 1e-12))
        << "row " << i << ": " << _actual[i] << " vs " << _expected[i];
  }
}

/// Creates the staging table of a frame in sqlite3: its categorical columns
/// as text, its numerical columns as numbers, named as the dialect stages
/// them.
void stage(const kelto::test::SQLiteTestDatabase& _db,
           const transpilation::SQLDialectGenerator& _dialect,
           const kelto::test::Encoding& _categories, const DataFrame& _df) {
  const auto table =
      "\"" + transpilation::SQLGenerator::make_staging_table_name(_df.name()) +
      "\"";
  // Column definitions in the order categorical, numerical, text. The INSERT below names no
  // columns, so the values of a row must be appended in this same order.
  std::vector<std::string> names;
  for (const auto& col : _df.categoricals()) {
    names.push_back(_dialect.quote_identifier(
                        _dialect.make_staging_table_colname(col.name())) +
                    " TEXT");
  }
  for (const auto& col : _df.numericals()) {
    names.push_back(_dialect.quote_identifier(
                        _dialect.make_staging_table_colname(col.name())) +
                    " REAL");
  }
  for (const auto& col : _df.text()) {
    names.push_back(_dialect.quote_identifier(
                        _dialect.make_staging_table_colname(col.name())) +
                    " TEXT");
  }
  std::string create = "CREATE TABLE " + table + " (";
  for (std::size_t i = 0; i < names.size(); ++i) {
    create += (i ? ", " : "") + names[i];
  }
  _db.execute(create + ");");
  for (std::size_t r = 0; r < _df.nrows(); ++r) {
    std::string row;
    for (const auto& col : _df.categoricals()) {
      // A negative code is the null category and must not be used as an index into the encoding.
      row += (row.empty() ? "" : ", ") +
             (col[r] < 0 ? std::string("NULL")
                         : _dialect.quote_literal(_categories[col[r]].str()));
    }
    for (const auto& col : _df.numericals()) {
      // Numbers go in as value_to_sql writes them, the same form the mapping uses in its scripts,
      // so discrete keys and staged values compare equal.
      row += (row.empty() ? "" : ", ") + (std::isnan(col[r])
                                              ? std::string("NULL")
                                              : Mapping::value_to_sql(col[r]));
    }
    for (const auto& col : _df.text()) {
      row += (row.empty() ? "" : ", ") +
             (col[r].is_null() ? std::string("NULL")
                               : _dialect.quote_literal(col[r].str()));
    }
    // One INSERT per row, in the order of the frame. sql_column sorts by rowid and relies on this
    // to line its values up with the rows of the frame.
    _db.execute("INSERT INTO " + table + " VALUES (" + row + ");");
  }
}

/// The mapped column as sqlite3 computed it, NULL as NaN.
std::vector<double> sql_column(const kelto::test::SQLiteTestDatabase& _db,
                               const transpilation::SQLDialectGenerator& _d,
                               const std::string& _table,
                               const std::string& _name) {
  std::vector<double> result;
  // Reads from the staging table itself: stage creates only the columns of the frame, so the
  // mapped column exists there once the script of the mapping has run.
  for (const auto& v :
       _db.column("SELECT " +
                  _d.quote_identifier(_d.make_staging_table_colname(_name)) +
                  " FROM \"" +
                  transpilation::SQLGenerator::make_staging_table_name(_table) +
                  "\" ORDER BY rowid;")) {
    result.push_back(v ? *v : kNaN);
  }
  return result;
}

// The frames of a test share these encodings, so "A" has the same code in the fitted frame and in
// the transformed one. Googletest builds a new fixture for each test, so no codes carry over from
// one test to the next.
class MappingTest : public ::testing::Test {
 protected:
  fct::Ref<kelto::test::Encoding> cats_ =
      fct::Ref<kelto::test::Encoding>::make();
  fct::Ref<kelto::test::Encoding> jks_ =
      fct::Ref<kelto::test::Encoding>::make();
};

TEST_F(MappingTest, CategoriesOfThePopulation) {
  // A stands in rows 0 and 1 with targets 1 and 0, so AVG is 0.5; B has 1 and 1; C has 0. The null
  // in row 5 is no category, so its target 1 enters no average.
  const Frame p = Frame("population", cats_, jks_)
                      .cat("city", {"A", "A", "B", "B", "C", std::nullopt})
                      .num("y", {1, 0, 1, 1, 0, 1}, "target");
  const auto m = mapping(R"(["AVG", "COUNT"])");
  const auto [population, peripheral] =
      m->fit_transform(kelto::test::fit_params(cats_, p));

  // Names are built from the column, the number of the target starting at 1, and the aggregation
  // in lower case.
  expect_values(column(population, "city__mapping_target_1_avg"),
                {0.5, 0.5, 1, 1, 0, 0});
  expect_values(column(population, "city__mapping_target_1_count"),
                {2, 2, 2, 2, 1, 0});

  // A category unseen at fit time gives 0, as the null category does.
  const auto loaded = PreprocessorParser::parse(
      *kelto::test::parse_object(jsonutils::JSON::stringify(*m->to_json_obj())),
      {});
  const Frame q = Frame("population", cats_, jks_)
                      .cat("city", {"D", "B", std::nullopt, "A"});
  const auto [population2, peripheral2] =
      loaded->transform(kelto::test::transform_params(cats_, q));
  expect_values(column(population2, "city__mapping_target_1_avg"),
                {0, 1, 0, 0.5});

  const auto dialect =
      std::make_shared<const transpilation::SQLite3Generator>();
  // One script per mapped column, target and aggregation: 1 * 1 * 2 = 2, with AVG first.
  const auto sql = m->to_sql(cats_->strings(), dialect);
  ASSERT_EQ(sql.size(), 2u);
  // The pairs are sorted by value, largest first, not by category: B with 1, A with 0.5, C with 0.
  EXPECT_NE(sql[0].find("('B', 1),\n      ('A', 0.5),\n      ('C', 0);\n\n"),
            std::string::npos)
      << sql[0];

  kelto::test::SQLiteTestDatabase db;
  // The scripts run on the new rows, not the fitted ones, so the unseen D and the null must also
  // come out as 0 in sqlite3.
  stage(db, *dialect, *cats_, q);
  for (const auto& script : sql) {
    db.execute(script);
  }
  for (const auto* name :
       {"city__mapping_target_1_avg", "city__mapping_target_1_count"}) {
    expect_values(sql_column(db, *dialect, "population", name),
                  column(population2, name));
  }
}

/// Peripheral rows reach the population rows through the join and its time
/// stamps: X reaches rows 1 and 2, Y (later than the population) none, Z
/// row 3 twice.
TEST_F(MappingTest, CategoriesOfAJoinedTable) {
  const Frame p = Frame("population", cats_, jks_)
                      .jk("id", {"1", "2", "3"})
                      .num("t", {10, 10, 10}, "time_stamp")
                      .num("y", {1, 0, 1}, "target");
  // The population is at time 10. Of the joined rows only the second, at 15, lies later and is not
  // matched.
  const Frame q = Frame("peripheral", cats_, jks_)
                      .jk("id", {"1", "1", "2", "3", "3"})
                      .num("t", {5, 15, 5, 5, 5}, "time_stamp")
                      .cat("cat", {"X", "Y", "X", "Z", "Z"});
  const auto ph = kelto::test::placeholder("population", {"peripheral"}, true);

  const auto m = mapping(R"(["AVG", "COUNT"])");
  const auto [population, peripheral] =
      m->fit_transform(kelto::test::fit_params(cats_, p, {q}, nullptr, ph));

  ASSERT_EQ(peripheral.size(), 1u);
  // X collects the targets 1 and 0, so its average is 0.5. Y matched no population row, and its
  // empty list gives NaN for AVG but 0 for COUNT. That differs from a category the fit never saw,
  // which gives 0 for both.
  expect_values(column(peripheral[0], "cat__mapping_1_target_1_avg"),
                {0.5, kNaN, 0.5, 1, 1});
  // Z counts 2 although both of its rows join the same population row: a row reached twice is
  // aggregated twice.
  expect_values(column(peripheral[0], "cat__mapping_1_target_1_count"),
                {2, 0, 2, 2, 2});

  const auto dialect =
      std::make_shared<const transpilation::SQLite3Generator>();
  kelto::test::SQLiteTestDatabase db;
  // Staging the peripheral frame is enough: the population has no column to map here, so no script
  // touches its table.
  stage(db, *dialect, *cats_, q);
  for (const auto& script : m->to_sql(cats_->strings(), dialect)) {
    db.execute(script);
  }
  for (const auto* name :
       {"cat__mapping_1_target_1_avg", "cat__mapping_1_target_1_count"}) {
    expect_values(sql_column(db, *dialect, "peripheral", name),
                  column(peripheral[0], name));
  }

  // The saved form reads back: the submapping's own JSON holds no schemas.
  const auto obj = m->to_json_obj();
  const auto sub = obj->getArray("submappings_")->getObject(0);
  EXPECT_FALSE(sub->has("population_schema_"));
  // The prefix is the number of the join, starting at 1, and is what tells
  // cat__mapping_1_target_1_avg from a mapping of the population's own column.
  EXPECT_EQ(sub->getValue<std::string>("prefix_"), "1_");
  const auto loaded = PreprocessorParser::parse(*obj, {});
  const auto [population2, peripheral2] = loaded->transform(
      kelto::test::transform_params(cats_, p, {q}, nullptr, ph));
  expect_values(column(peripheral2[0], "cat__mapping_1_target_1_avg"),
                {0.5, kNaN, 0.5, 1, 1});

  // min_freq_ 2: only X reaches two distinct population rows; one key left
  // makes no column.
  const auto strict = mapping(R"(["AVG", "COUNT"])", 2);
  const auto [population3, peripheral3] = strict->fit_transform(
      kelto::test::fit_params(cats_, p, {q}, nullptr, ph));
  // Z has a COUNT of 2 above, but from one population row, so it misses the bound of two distinct
  // rows; Y has none. Just X is left, and a column with one key could only tell X from everything
  // else.
  EXPECT_EQ(peripheral3[0].num_numericals(), 0u);
  const auto& sm = dynamic_cast<const Mapping&>(*strict).submappings();
  ASSERT_EQ(sm.size(), 1u);
  ASSERT_EQ(sm[0].categorical().size(), 1u);
  // The map is still stored with its single key; only the generated column is left out. Size and
  // column count therefore need separate checks.
  EXPECT_EQ(sm[0].categorical()[0]->size(), 1u);
}

TEST_F(MappingTest, TwoTargetsDiscreteValuesAndThreadsAgree) {
  // Whole numbers in a numerical column serve as keys. Key 1 has the y1 values 1 and 1, key 2 has
  // 3 and 0, key -2 has 1, which gives the averages 1, 1.5 and 1.
  const Frame p = Frame("population", cats_, jks_)
                      .num("n", {1.0, 2.0, -2.0, 2.0, 1.0, kNaN})
                      .num("y1", {1, 3, 1, 0, 1, 1}, "target")
                      .num("y2", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, "target");
  const auto one = mapping(R"(["AVG", "COUNT"])", 0, false);
  const auto many = mapping(R"(["AVG", "COUNT"])", 0, true);
  const auto [a, ap] = one->fit_transform(kelto::test::fit_params(cats_, p));
  const auto [b, bp] = many->fit_transform(kelto::test::fit_params(cats_, p));
  // Compared as text, so keys, their order and every digit must agree between one thread and many.
  EXPECT_EQ(
      jsonutils::JSON::stringify(*one->to_json_obj()->getArray("discrete_")),
      jsonutils::JSON::stringify(*many->to_json_obj()->getArray("discrete_")));

  std::vector<std::string> names;
  for (const auto& col : a.numericals()) {
    names.push_back(col.name());
  }
  // Target first, then aggregation, and the source column n stays in front. The targets themselves
  // are not mapped, or y1 and y2 would have columns here.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "n", "n__mapping_target_1_avg", "n__mapping_target_1_count",
                "n__mapping_target_2_avg", "n__mapping_target_2_count"}));
  // NaN has no key.
  expect_values(column(a, "n__mapping_target_1_avg"), {1, 1.5, 1, 1.5, 1, 0});
  expect_values(column(a, "n__mapping_target_2_count"), {2, 2, 1, 2, 2, 0});

  // At transform only whole values have keys, as in the SQL, which compares
  // the value with the key: 2.9 and -2.9 have none, nor have values beyond
  // 32 bits.
  const Frame q = Frame("population", cats_, jks_)
                      .num("n", {2.9, -2.9, 1e10, -7.0, 2.0, -2.0});
  const auto [c, cp] = one->transform(kelto::test::transform_params(cats_, q));
  // Cutting 2.9 to 2 would wrongly give 1.5, the value of key 2. -7 is a whole number but was
  // never seen, so it gives 0 as well.
  expect_values(column(c, "n__mapping_target_1_avg"), {0, 0, 0, 0, 1.5, 1});

  const auto dialect =
      std::make_shared<const transpilation::SQLite3Generator>();
  const auto sql = one->to_sql(cats_->strings(), dialect);
  // One column, two targets and two aggregations make four scripts, in the order of the generated
  // names. Script 1 is therefore the COUNT of the first target; the SQL spells the name in upper
  // case.
  ASSERT_EQ(sql.size(), 4u);
  EXPECT_NE(sql[1].find("N__MAPPING_TARGET_1_COUNT"), std::string::npos);
  kelto::test::SQLiteTestDatabase db;
  stage(db, *dialect, *cats_, p);
  for (const auto& script : sql) {
    db.execute(script);
  }
  // Skips names[0], the source column n, which is staged and not computed by a script.
  for (const auto& name :
       std::vector<std::string>(names.begin() + 1, names.end())) {
    expect_values(sql_column(db, *dialect, "population", name),
                  column(a, name));
  }

  // The same script on the new rows gives what the transform gave.
  kelto::test::SQLiteTestDatabase db2;
  // A second database is needed because the first already holds a staging table for "population",
  // and creating it again would fail.
  stage(db2, *dialect, *cats_, q);
  for (const auto& script : sql) {
    db2.execute(script);
  }
  expect_values(sql_column(db2, *dialect, "population", names[1]),
                column(c, names[1]));
}

TEST_F(MappingTest, WordsOfATextColumn) {
  // The repeated word in "red red" counts once for its row: the average of red is (1 + 3) / 2 = 2,
  // where counting it twice would give 7 / 3.
  const Frame p = Frame("population", cats_, jks_)
                      .text("t", {"red car", "red red", "blue car", "green"})
                      .num("y", {1, 3, 5, 7}, "target");
  const auto m = mapping(R"(["AVG"])");
  const auto [population, peripheral] =
      m->fit_transform(kelto::test::fit_params(cats_, p));
  // red: rows 0, 1 -> 2; car: rows 0, 2 -> 3; blue 5; green 7.
  expect_values(column(population, "t__mapping_target_1_avg"), {2.5, 2, 4, 7});
  const auto loaded = PreprocessorParser::parse(*m->to_json_obj(), {});
  const Frame q = Frame("population", cats_, jks_)
                      .text("t", {"unknown", "car car", std::nullopt});
  const auto [population2, peripheral2] =
      loaded->transform(kelto::test::transform_params(cats_, q));
  // A row without any known word gives 0, and so does a null; there is no division by a count of
  // zero words.
  expect_values(column(population2, "t__mapping_target_1_avg"), {0, 3, 0});

  // The SQL averages the known words of a row alike.
  const auto dialect =
      std::make_shared<const transpilation::SQLite3Generator>();
  kelto::test::SQLiteTestDatabase db;
  stage(db, *dialect, *cats_, q);
  for (const auto& script : m->to_sql(cats_->strings(), dialect)) {
    db.execute(script);
  }
  expect_values(
      sql_column(db, *dialect, "population", "t__mapping_target_1_avg"),
      column(population2, "t__mapping_target_1_avg"));
}

/// Two joins to the same frame and one below the first: submappings with
/// the prefixes 1_, 1_1_ and 2_; their SQL comes before the mapping's own.
TEST_F(MappingTest, NestedAndRepeatedJoins) {
  const Frame p = Frame("population", cats_, jks_)
                      .jk("id", {"1", "2", "3", "4"})
                      .cat("c", {"a", "b", "a", "b"})
                      .num("y", {1, 0, 1, 4}, "target");
  // Two rows of q share the id 2, so population row 1 is reached twice, once through y and once
  // through x. This is what makes the counts for r below differ from a plain one to one join.
  const Frame q = Frame("q", cats_, jks_)
                      .jk("id", {"1", "2", "2", "3", "4"})
                      .jk("id2", {"x", "y", "x", "z", "y"})
                      .cat("d", {"u", "v", "u", "v", "v"});
  const Frame r = Frame("r", cats_, jks_)
                      .jk("id2", {"x", "x", "y", "z"})
                      .cat("e", {"s", "t", "s", "t"});
  // Describes a joined table that itself joins one more table. Each array holds one entry because
  // there is one table below it; _joined is raw JSON for that table.
  const auto join = [](const std::string& _name, const std::string& _key,
                       const std::string& _joined) {
    return R"({"name_": ")" + _name + R"(", "join_keys_used_": [")" + _key +
           R"("], "other_join_keys_used_": [")" + _key +
           R"("], "time_stamps_used_": [""], "other_time_stamps_used_": [""],
           "upper_time_stamps_used_": [""], "allow_lagged_targets_": [false],
           "propositionalization_": [false], "joined_tables_": [)" +
           _joined + "]}";
  };
  // The arrays of the population hold two entries, entry i belonging to joined table i. The first
  // q goes on to r through id2, the second q ends there.
  const auto ph = helpers::Placeholder(*kelto::test::parse_object(
      R"({"name_": "population", "join_keys_used_": ["id", "id"],
          "other_join_keys_used_": ["id", "id"],
          "time_stamps_used_": ["", ""], "other_time_stamps_used_": ["", ""],
          "upper_time_stamps_used_": ["", ""],
          "allow_lagged_targets_": [false, false],
          "propositionalization_": [false, false],
          "joined_tables_": [)" +
      join("q", "id2", R"({"name_": "r"})") + R"(, {"name_": "q"}]})"));

  const auto m = mapping(R"(["AVG"])");
  const auto [population, peripheral] =
      m->fit_transform(kelto::test::fit_params(cats_, p, {q, r}, nullptr, ph));

  // A cast to a reference throws if the parser made some other type, so the checks below cannot
  // run on a null pointer.
  const auto& fitted = dynamic_cast<const Mapping&>(*m);
  ASSERT_EQ(fitted.submappings().size(), 2u);
  EXPECT_EQ(fitted.submappings()[0].prefix(), "1_");
  EXPECT_EQ(fitted.submappings()[1].prefix(), "2_");
  EXPECT_EQ(fitted.submappings()[1].table_name(), "q");
  // The prefix is the path of join numbers: 1_1_ is the first join below the first join. Without
  // the full path, two joins at different depths could produce the same column name.
  ASSERT_EQ(fitted.submappings()[0].submappings().size(), 1u);
  EXPECT_EQ(fitted.submappings()[0].submappings()[0].prefix(), "1_1_");

  // d: u reaches the population rows 0 and 1 (y 1, 0), v rows 1, 2 and 3
  // (y 0, 1, 4).
  expect_values(column(peripheral[0], "d__mapping_1_target_1_avg"),
                {0.5, 5.0 / 3.0, 0.5, 5.0 / 3.0, 5.0 / 3.0});
  // Both joins link q to the population through the same id, so the values equal those of the
  // first join. The prefix alone keeps the two columns apart.
  expect_values(column(peripheral[0], "d__mapping_2_target_1_avg"),
                {0.5, 5.0 / 3.0, 0.5, 5.0 / 3.0, 5.0 / 3.0});
  // e, through q: s stands in the r rows of x (q rows 0 and 2, population
  // rows 0 and 1) and y (q rows 1 and 4, population rows 1 and 3), so
  // (1 + 0 + 0 + 4) / 4; t in those of x and z (population rows 0, 1 and 2),
  // so 2 / 3.
  expect_values(column(peripheral[1], "e__mapping_1_1_target_1_avg"),
                {1.25, 2.0 / 3.0, 1.25, 2.0 / 3.0});

  const auto dialect =
      std::make_shared<const transpilation::SQLite3Generator>();
  const auto sql = m->to_sql(cats_->strings(), dialect);
  // With one target and one aggregation there is one script per mapped column: e through 1_1_, d
  // through 1_, d through 2_, then c. A nested submapping comes before the one that holds it.
  ASSERT_EQ(sql.size(), 4u);
  EXPECT_NE(sql[0].find("E__MAPPING_1_1_TARGET_1_AVG"), std::string::npos);
  EXPECT_NE(sql[1].find("D__MAPPING_1_TARGET_1_AVG"), std::string::npos);
  EXPECT_NE(sql[2].find("D__MAPPING_2_TARGET_1_AVG"), std::string::npos);
  EXPECT_NE(sql[3].find("C__MAPPING_TARGET_1_AVG"), std::string::npos);

  kelto::test::SQLiteTestDatabase db;
  stage(db, *dialect, *cats_, q);
  stage(db, *dialect, *cats_, r);
  for (const auto& script : sql) {
    // The population is not staged in this database, so the script for its column c has no table
    // to work on and is skipped.
    if (script.find("C__MAPPING") == std::string::npos) {
      db.execute(script);
    }
  }
  expect_values(sql_column(db, *dialect, "q", "d__mapping_2_target_1_avg"),
                column(peripheral[0], "d__mapping_2_target_1_avg"));
  expect_values(sql_column(db, *dialect, "r", "e__mapping_1_1_target_1_avg"),
                column(peripheral[1], "e__mapping_1_1_target_1_avg"));

  // Saved and loaded, the nested submappings transform alike.
  const auto loaded = PreprocessorParser::parse(*m->to_json_obj(), {});
  // Uses the same frames and placeholder as the fit, since the tree of joins must line up with the
  // saved submappings.
  const auto [population2, peripheral2] = loaded->transform(
      kelto::test::transform_params(cats_, p, {q, r}, nullptr, ph));
  expect_values(column(peripheral2[1], "e__mapping_1_1_target_1_avg"),
                column(peripheral[1], "e__mapping_1_1_target_1_avg"));
}

TEST_F(MappingTest, SavedKeysAndBadJson) {
  const Frame p =
      Frame("p", cats_, jks_).cat("c", {"A", "B"}).num("y", {1, 0}, "target");
  const auto fitted = mapping(R"(["AVG"])");
  fitted->fit_transform(kelto::test::fit_params(cats_, p));
  const auto obj = [&](const std::string& _categorical) {
    // Parsing the text of the fitted JSON gives each call its own object, so replacing
    // categorical_ in one case does not leak into the next.
    auto o = kelto::test::parse_object(
        jsonutils::JSON::stringify(*fitted->to_json_obj()));
    // The list is wrapped in an object and taken out again because parse_object reads an object,
    // not a bare array.
    o->set("categorical_",
           kelto::test::parse_object(R"({"a": [)" + _categorical + "]}")
               ->getArray("a"));
    return o;
  };
  // "007" and "7" are the same whole number, so three entries make two keys, and key 7 keeps the
  // value written under "7". A null in the list loads as NaN, the counterpart of value_to_sql.
  const auto good = PreprocessorParser::parse(
      *obj(R"({"007": [1.0], "7": [2.0], "-3": [null]})"), {});
  const auto& m = dynamic_cast<const Mapping&>(*good);
  ASSERT_EQ(m.categorical().size(), 1u);
  const auto& map = *m.categorical()[0];
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(7), std::vector<double>{2.0});
  EXPECT_TRUE(std::isnan(map.at(-3).at(0)));

  // Digits followed by other characters are refused as a whole; reading just the leading 12 would
  // assign the values to a wrong key.
  EXPECT_EQ(kelto::test::error_of([&] {
              PreprocessorParser::parse(*obj(R"({"12x": [1.0]})"), {});
            }),
            "Mapping: A key must be a whole number within 32 bits, got '12x'.");
  // 4294967296 is 2 to the power of 32. Narrowed to 32 bits it would become 0 and silently take
  // the place of another key.
  EXPECT_EQ(kelto::test::error_of([&] {
              PreprocessorParser::parse(*obj(R"({"4294967296": [1.0]})"), {});
            }),
            "Mapping: A key must be a whole number within 32 bits, got "
            "'4294967296'.");
  // The name of an aggregation is checked while the JSON is read, so a misspelt one fails before
  // any data is fitted.
  EXPECT_EQ(kelto::test::error_of([&] {
              PreprocessorParser::parse(
                  *kelto::test::parse_object(
                      R"({"type_": "Mapping", "aggregation_": ["avg"],
                          "min_freq_": 0, "multithreading_": true})"),
                  {});
            }),
            "Mapping: Unknown aggregation: 'avg'");
}

TEST_F(MappingTest, ProgressOfFitAndTransform) {
  // Two columns with one target and one aggregation: two maps and two generated columns make four
  // steps of 25% each.
  const Frame p = Frame("population", cats_, jks_)
                      .cat("a", {"A", "B", "A"})
                      .cat("b", {"A", "B", "B"})
                      .num("y", {1, 0, 1}, "target");
  const auto logger = std::make_shared<kelto::test::LinesLogger>();
  // Runs without further threads, which keeps the lines of the log in a fixed order.
  const auto m = mapping(R"(["AVG"])", 0, false);
  m->fit_transform(kelto::test::fit_params(cats_, p, {}, logger));
  // Two columns: the fit's half counts the maps, the transform's the
  // generated columns.
  EXPECT_EQ(logger->lines(),
            (std::vector<std::string>{"Progress: 25%.", "Progress: 50%.",
                                      "Progress: 75%.", "Progress: 100%."}));
}

// a and b differ in threading alone, which does not change the result, so they may share a
// fingerprint. c differs from b in min_freq_, which changes the fitted keys, so it must not.
TEST_F(MappingTest, FingerprintIgnoresThreads) {
  const auto a = mapping(R"(["AVG"])", 0, true);
  const auto b = mapping(R"(["AVG"])", 0, false);
  const auto c = mapping(R"(["AVG"])", 1, false);
  EXPECT_EQ(jsonutils::JSON::stringify(*a->fingerprint()),
            jsonutils::JSON::stringify(*b->fingerprint()));
  EXPECT_NE(jsonutils::JSON::stringify(*b->fingerprint()),
            jsonutils::JSON::stringify(*c->fingerprint()));
}

// Uses as few digits as read back to the same double: 0.1 stays short, a third needs sixteen
// digits. 1e6 is written out as a whole number, while 1e-20 keeps its exponent.
TEST_F(MappingTest, ValuesAsSQLWritesThem) {
  EXPECT_EQ(Mapping::value_to_sql(0.1), "0.1");
  EXPECT_EQ(Mapping::value_to_sql(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(Mapping::value_to_sql(1e6), "1000000");
  EXPECT_EQ(Mapping::value_to_sql(1e-20), "1e-20");
  EXPECT_EQ(Mapping::value_to_sql(kNaN), "NULL");
  // 0.1 + 0.2 is not the double 0.3, so rounding it to "0.3" would fail this exact comparison.
  EXPECT_EQ(std::stod(Mapping::value_to_sql(0.1 + 0.2)), 0.1 + 0.2);
}

}  // namespace
