// The SQL that Dravik exports, run in sqlite3 on the same data, gives the
// features of the engine's own transform: nulls, categories (null codes
// never equal), same units, time windows, null weights and the words of
// texts included.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "dravik/DravikSupport.hpp"
#include "helpers/VocabularyContainer.hpp"
#include "support/SnowflakeSupport.hpp"
#include "learners/TreeSQLSupport.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using dravik::ensemble::DecisionTreeEnsemble;
using kelto::test::category_text;
using kelto::test::dravik_settings;
using kelto::test::dravik_settings_obj;
using kelto::test::dravik_transform_params;
using kelto::test::fit_params;
using kelto::test::index_of;
using kelto::test::kinds_of;
using kelto::test::names_p;
using kelto::test::shared;
using kelto::test::SQLiteTestDatabase;
using kelto::test::stage_frame;
using kelto::test::star_placeholder;
using kelto::test::values_of;

// One configuration of the comparison. The settings are a piece of JSON that starts with a comma,
// since it is appended to other entries. The flag time_stamps decides whether both tables get a
// "ts" column and whether the placeholder names it.
struct Case {
  std::string name;
  std::string settings;
  bool time_stamps;
  /// 0: random 0/1; 1: matches of the last minute; 2: mean of x above 50.
  int target = 0;
};

TEST(DravikSQL, ExportedSQLAgreesWithTheTransform) {
  const Case cases[] = {
      {"null weights and windows",
       R"(, "allow_null_weights_": true, "delta_t_": 60, "max_depth_": 3)",
       true},
      {"classification without time stamps",
       R"(, "loss_function_": "CrossEntropyLoss", "max_depth_": 2,
          "min_num_samples_": 5)",
       false},
      {"deep trees, categories only",
       R"(, "max_depth_": 0, "min_num_samples_": 20, "num_features_": 3)",
       true},
      {"recent matches", R"(, "delta_t_": 60, "include_categorical_": false)",
       true, 1},
      {"an average over some matches",
       R"(, "allow_null_weights_": true, "include_categorical_": false)", false,
       2},
  };
  // Gathered over all cases and checked after the loop, because a single case need not produce
  // every kind of split.
  std::set<std::string> kinds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The seed is the same for each case, so the drawn columns are too, and only the settings, the
    // use of time stamps and the target differ. Taking remainders of the raw generator output,
    // which the standard fixes, keeps the data equal across standard libraries.
    std::mt19937 rng(21);
    const size_t npop = 120;
    const size_t nper = 500;
    std::vector<std::int32_t> pk(npop), pc(npop), qk(nper), qc(nper);
    std::vector<double> pt(npop), y(npop), z(npop), qt(nper), x(nper), d(nper);
    for (size_t i = 0; i < npop; ++i) {
      // Population keys run from 0 to 24 and peripheral keys from 0 to 27, so peripheral rows with
      // keys 25 to 27 belong to no population row.
      pk[i] = static_cast<std::int32_t>(rng() % 25);
      pt[i] = static_cast<double>(rng() % 600);
      z[i] = rng() % 9 == 0 ? std::nan("") : static_cast<double>(rng() % 60);
      // Subtracting one turns the draws 0 to 4 into codes -1 to 3, where -1 is the null code. The
      // peripheral column goes up to 4, a code that the population never has.
      pc[i] = static_cast<std::int32_t>(rng() % 5) - 1;
      y[i] = static_cast<double>(rng() % 2);
    }
    for (size_t i = 0; i < nper; ++i) {
      qk[i] = static_cast<std::int32_t>(rng() % 28);
      qt[i] = static_cast<double>(rng() % 600);
      // Dividing by 13 gives values up to about 76.8 that mostly have no short decimal form, so a
      // threshold that lost digits on its way into the SQL text could send rows to the wrong side.
      x[i] = rng() % 8 == 0 ? std::nan("")
                            : static_cast<double>(rng() % 1000) / 13.0;
      d[i] = static_cast<double>(rng() % 9);
      qc[i] = static_cast<std::int32_t>(rng() % 6) - 1;
    }
    // Replaces the random target when the case asks for one. With target 0 the condition is false
    // at once and the drawn 0/1 values stay.
    for (size_t i = 0; i < npop && c.target > 0; ++i) {
      double s = 0.0;
      double n = 0.0;
      for (size_t q = 0; q < nper; ++q) {
        // The join rule written out by hand: equal keys and, if time stamps are used, a peripheral
        // row that is not later than the population row. A row with the same time stamp still
        // matches.
        if (qk[q] != pk[i] || (c.time_stamps && qt[q] > pt[i])) {
          continue;
        }
        // With a population time of 100, a match at 41 counts because it is 59 back, and one at 40
        // does not because it is exactly 60 back.
        if (c.target == 1 && pt[i] - qt[q] < 60) {
          s += 1.0;
        }
        // A null x is NaN and the comparison is then false, so nulls enter neither the sum nor the
        // count.
        if (c.target == 2 && x[q] > 50) {
          s += x[q];
          n += 1.0;
        }
      }
      // Without a row above 50 the mean would be 0 / 0, so the target is set to 0.
      y[i] = c.target == 1 ? s : (n > 0 ? s / n : 0.0);
    }
    // An empty list leaves the table without any time stamp column. It must go together with the
    // empty name passed to star_placeholder below.
    const std::vector<helpers::Column<double>> pts =
        c.time_stamps
            ? std::vector<helpers::Column<double>>{helpers::Column<double>(
                  shared(pt), "ts", {}, "time stamp")}
            : std::vector<helpers::Column<double>>{};
    const std::vector<helpers::Column<double>> qts =
        c.time_stamps
            ? std::vector<helpers::Column<double>>{helpers::Column<double>(
                  shared(qt), "ts", {}, "time stamp")}
            : std::vector<helpers::Column<double>>{};
    // The units pair columns of the two tables: z with x through "cm", and pc with c through
    // "color". Without equal units there would be no same-unit splits to compare with the SQL.
    const helpers::DataFrame population(helpers::DataFrameParams{
        .categoricals = {helpers::Column<std::int32_t>(shared(pc), "pc", {},
                                                       "color")},
        .indices = {index_of(pk)},
        .join_keys = {helpers::Column<std::int32_t>(shared(pk), "id")},
        .name = "population",
        .numericals = {helpers::Column<double>(shared(z), "z", {}, "cm")},
        .targets = {helpers::Column<double>(shared(y), "y")},
        .time_stamps = pts});
    const helpers::DataFrame peripheral(helpers::DataFrameParams{
        .categoricals = {helpers::Column<std::int32_t>(shared(qc), "c", {},
                                                       "color")},
        .discretes = {helpers::Column<double>(shared(d), "d")},
        .indices = {index_of(qk)},
        .join_keys = {helpers::Column<std::int32_t>(shared(qk), "id")},
        .name = "p",
        .numericals = {helpers::Column<double>(shared(x), "x", {}, "cm")},
        .time_stamps = qts});

    // The case's own settings come last. Two cases name min_num_samples_ again, so the text then
    // holds that key twice, first with 2 and then with the case's number.
    DecisionTreeEnsemble model(
        dravik_settings(R"(, "num_threads_": 3, "min_num_samples_": 2)" +
                        c.settings),
        names_p(), star_placeholder(c.time_stamps ? "ts" : ""));
    model.fit(fit_params(population, {peripheral}));
    // Without features the loops below would have nothing to compare and the case would pass
    // without testing anything.
    ASSERT_GT(model.num_features(), 0u);
    const auto trees = model.to_json_obj(false)->getArray("trees_");
    for (size_t i = 0; i < trees->size(); ++i) {
      kinds_of(trees->getObject(static_cast<unsigned>(i))->getObject("root_"),
               &kinds);
    }
    const auto engine = values_of(model.transform(
        dravik_transform_params(model, population, {peripheral})));

    const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
    // Turns a category code into its text for the SQL. The codes in this test end at 4, so ten
    // entries cover them.
    const schema::StringIterator categories(
        [](size_t i) {
          return strings::String(category_text(static_cast<std::int32_t>(i)));
        },
        10);
    // No table has text columns here, so the vocabulary is empty: nothing for the population and
    // one empty list for the single peripheral table.
    const helpers::VocabularyTree vocabulary({}, {{}}, model.placeholder(),
                                             model.peripheral(),
                                             *model.peripheral_schema());
    const auto sql = model.to_sql(categories, vocabulary, gen, "1_", 0, true);
    // One statement per feature, in the order of the engine's features: sql[k] creates the table
    // FEATURE_1_ followed by k + 1. The lookups below rely on this.
    ASSERT_EQ(sql.size(), model.num_features());

    // Each case gets its own database, so tables left by one case cannot clash with those of the
    // next.
    SQLiteTestDatabase db;
    stage_frame(db, population, *gen);
    stage_frame(db, peripheral, *gen);
    for (size_t k = 0; k < sql.size(); ++k) {
      ASSERT_NO_THROW(db.execute(sql[k])) << sql[k];
      const auto num = std::to_string(k + 1);
      const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                                 "\" FROM \"FEATURE_1_" + num + "\";");
      // Starts at 0 so that a population row missing from the SQL result counts the same as one
      // whose feature is null.
      std::vector<double> values(population.nrows(), 0.0);
      for (const auto& row : rows) {
        // rownum counts from 1 and the vector from 0. A number outside the population makes at()
        // throw instead of writing past the end.
        const auto r = std::stoul(*row.at(0)) - 1;
        values.at(r) = row.at(1) ? std::stod(*row.at(1)) : 0.0;
      }
      for (size_t r = 0; r < values.size(); ++r) {
        const double a = engine[k][r];
        const double b = values[r];
        // The tolerance is relative for large values and absolute for small ones: 1e-6 at 1000,
        // but 1e-9 at 0.01. Exact equality would be too strict, as sums of doubles depend on the
        // order of the additions.
        ASSERT_LE(std::abs(a - b), 1e-9 * std::max(1.0, std::abs(a)))
            << "feature " << num << ", row " << r << "\n"
            << sql[k];
      }
    }
  }
  std::string seen;
  for (const auto& k : kinds) {
    seen += k + " ";
  }
  // Guards the test's own coverage. If the trees stopped using one of these kinds, the comparison
  // above would still succeed but no longer say anything about it.
  for (const auto* k :
       {"categorical_input", "numerical_input", "time_stamps_window", "null"}) {
    EXPECT_TRUE(kinds.count(k)) << k << " not among: " << seen;
  }
}

/// The features of every row of a model's SQL run in sqlite3 over the
/// tables: result[feature][row], 0 for a row without a value.
std::vector<std::vector<double>> sql_features(
    const DecisionTreeEnsemble& _model, const helpers::DataFrame& _population,
    const helpers::DataFrame& _peripheral, std::vector<std::string>* _sql) {
  // Stages both tables in a fresh database, runs one statement per feature and reads each result
  // back. It fits star schemas only: with sub-features the first statements would not be the
  // tables FEATURE_1_1 and so on that are queried here. The pointer _sql must not be null.
  const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
  const schema::StringIterator categories(
      [](size_t i) {
        return strings::String(category_text(static_cast<std::int32_t>(i)));
      },
      10);
  // Text splits store word numbers, so the vocabulary has to number the words as the model does.
  // The test below builds its own container with the same arguments 1 and 100 to read a split's
  // word.
  const helpers::VocabularyContainer words(1, 100, _population, {_peripheral});
  const helpers::VocabularyTree vocabulary(
      words.population(), words.peripheral(), _model.placeholder(),
      _model.peripheral(), *_model.peripheral_schema());
  *_sql = _model.to_sql(categories, vocabulary, gen, "1_", 0, true);
  SQLiteTestDatabase db;
  stage_frame(db, _population, *gen);
  stage_frame(db, _peripheral, *gen);
  std::vector<std::vector<double>> result;
  for (size_t k = 0; k < _sql->size(); ++k) {
    // The feature's table must exist before the query below can read it. An error from sqlite3 is
    // not caught here.
    db.execute((*_sql)[k]);
    const auto num = std::to_string(k + 1);
    const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                               "\" FROM \"FEATURE_1_" + num + "\";");
    result.emplace_back(_population.nrows(), 0.0);
    for (const auto& row : rows) {
      const auto r = std::stoul(*row.at(0)) - 1;
      result.back().at(r) = row.at(1) ? std::stod(*row.at(1)) : 0.0;
    }
  }
  return result;
}

/// Splits on the words of texts of both tables (null texts hold no word):
/// a target that counts the peripheral rows holding "urgent" gives a root
/// split on that word; workers agree; the stored model and the SQL give
/// the transform's features.
TEST(DravikSQL, TextSplitsFindTheWordAndAgreeEverywhere) {
  std::mt19937 rng(8);
  // The phrases mix capitals, a colon and an apostrophe, so that word splitting and quoting in SQL
  // are both exercised. The empty phrase is a text without words, distinct from the null texts
  // drawn below.
  const std::vector<std::string> phrases = {"urgent call",
                                            "call back",
                                            "Urgent: it's late",
                                            "note",
                                            "late note",
                                            "back soon",
                                            "",
                                            "urgent"};
  const size_t npop = 60;
  const size_t nper = 400;
  std::vector<std::int32_t> pk(npop), qk(nper);
  std::vector<double> y(npop, 0.0), x(nper);
  std::vector<strings::String> pt(npop), qt(nper);
  for (size_t i = 0; i < npop; ++i) {
    // Keys 20 to 29 have no peripheral rows: their rows fix the intercept.
    pk[i] = static_cast<std::int32_t>(i % 30);
    pt[i] = rng() % 5 == 0 ? strings::String()
                           : strings::String(phrases[rng() % phrases.size()]);
  }
  for (size_t q = 0; q < nper; ++q) {
    qk[q] = static_cast<std::int32_t>(rng() % 20);
    x[q] = static_cast<double>(rng() % 100);
    qt[q] = rng() % 7 == 0 ? strings::String()
                           : strings::String(phrases[rng() % phrases.size()]);
  }
  // The target is 3 if the row's own text contains "late", plus 1 for each matching row that
  // contains the word in either spelling. A row with "late note" and matches "urgent call",
  // "urgent" and "note" gets 5.
  for (size_t i = 0; i < npop; ++i) {
    // The population's own text counts too.
    if (!pt[i].is_null() && pt[i].str().find("late") != std::string::npos) {
      y[i] += 3.0;
    }
    for (size_t q = 0; q < nper; ++q) {
      // A null text is read as an empty one, in which neither spelling can be found. The search is
      // case-sensitive, hence the two calls.
      const auto t = qt[q].is_null() ? std::string() : qt[q].str();
      if (qk[q] == pk[i] && (t.find("urgent") != std::string::npos ||
                             t.find("Urgent") != std::string::npos)) {
        y[i] += 1.0;
      }
    }
  }
  const helpers::DataFrame population(helpers::DataFrameParams{
      .indices = {index_of(pk)},
      .join_keys = {helpers::Column<std::int32_t>(shared(pk), "id")},
      .name = "population",
      .targets = {helpers::Column<double>(shared(y), "y")},
      .text = {helpers::Column<strings::String>(shared(pt), "pt")}});
  const helpers::DataFrame peripheral(helpers::DataFrameParams{
      .indices = {index_of(qk)},
      .join_keys = {helpers::Column<std::int32_t>(shared(qk), "id")},
      .name = "p",
      .numericals = {helpers::Column<double>(shared(x), "x")},
      .text = {helpers::Column<strings::String>(shared(qt), "qt")}});

  // The root of a single tree of depth 1 tests the word "urgent".
  {
    DecisionTreeEnsemble model(
        dravik_settings(R"(, "num_features_": 1, "max_depth_": 1)"), names_p(),
        star_placeholder(""));
    model.fit(fit_params(population, {peripheral}));
    // Makes sure that there is a first tree before its root is read.
    ASSERT_EQ(model.num_features(), 1u);
    const auto root =
        model.to_json_obj(false)->getArray("trees_")->getObject(0)->getObject(
            "root_");
    EXPECT_EQ(root->getValue<std::string>("data_used_"), "text_input");
    // The split holds an index into the words of the first text column of the first peripheral
    // table, not the word itself, so a vocabulary is needed to name it.
    const helpers::VocabularyContainer words(1, 100, population, {peripheral});
    const auto& vocab = *words.peripheral().at(0).at(0);
    const auto used = root->getArray("categories_used_");
    ASSERT_EQ(used->size(), 1u);
    // The texts contain both "urgent" and "Urgent:", and the target counts both. The split needs
    // only one entry, the lower-case word without the colon.
    EXPECT_EQ(vocab.at(used->getElement<size_t>(0)).str(), "urgent");
    std::vector<std::string> sql;
    // Running the statement also shows that sqlite3 accepts it with the functions the test
    // database provides, since contains() is not one of sqlite's own. The values themselves are
    // compared for the deeper trees below.
    const auto in_sql = sql_features(model, population, peripheral, &sql);
    EXPECT_NE(sql.at(0).find("contains( t2.\"qt\", 'urgent' )"),
              std::string::npos)
        << sql.at(0);
  }

  // Deeper trees on 1 and 4 workers, stored and loaded, and in SQL.
  const auto settings =
      R"(, "num_features_": 4, "max_depth_": 3, "min_num_samples_": 2,
          "shrinkage_": 0.5, "include_categorical_": true)";
  // Holds the features of the first run, the one with a single worker, as the reference for the
  // run with four.
  std::vector<std::vector<double>> first;
  std::set<std::string> kinds;
  for (const auto threads : {1, 4}) {
    SCOPED_TRACE(threads);
    DecisionTreeEnsemble model(
        dravik_settings(std::string(settings) +
                        ", \"num_threads_\": " + std::to_string(threads)),
        names_p(), star_placeholder(""));
    model.fit(fit_params(population, {peripheral}));
    const auto engine = values_of(model.transform(
        dravik_transform_params(model, population, {peripheral})));
    if (first.empty()) {
      first = engine;
    }
    const auto trees = model.to_json_obj(false)->getArray("trees_");
    for (size_t i = 0; i < trees->size(); ++i) {
      kinds_of(trees->getObject(static_cast<unsigned>(i))->getObject("root_"),
               &kinds);
    }
    // Rebuilds the model from its stored object and transforms the same tables again, which shows
    // that the word splits survive storing.
    const DecisionTreeEnsemble loaded(*model.to_json_obj(false));
    const auto again = values_of(loaded.transform(
        dravik_transform_params(loaded, population, {peripheral})));
    std::vector<std::string> sql;
    const auto in_sql = sql_features(model, population, peripheral, &sql);
    ASSERT_EQ(engine.size(), first.size());
    for (size_t k = 0; k < engine.size(); ++k) {
      for (size_t r = 0; r < npop; ++r) {
        const double a = engine[k][r];
        // Used for other worker counts and for SQL, where sums may be added up in another order.
        // The loaded model holds the same trees and runs the same code, so it is held to exact
        // equality instead.
        const auto near = [a](const double _b) {
          return std::abs(a - _b) <= 1e-9 * std::max(1.0, std::abs(a));
        };
        ASSERT_TRUE(near(first[k][r])) << "feature " << k << ", row " << r;
        ASSERT_EQ(a, again[k][r]) << "feature " << k << ", row " << r;
        ASSERT_TRUE(near(in_sql[k][r]))
            << "feature " << k << ", row " << r << ": " << a
            << " != " << in_sql[k][r] << "\n"
            << sql[k];
      }
    }
  }
  // Both sides of the join must have been split on: the peripheral text through the "urgent" count
  // and the population's own text through the 3 added for "late".
  EXPECT_TRUE(kinds.count("text_input"));
  EXPECT_TRUE(kinds.count("text_output"));
}

TEST(DravikSQL, SnowflakeSQLAgreesWithTheTransform) {
  // Runs the comparison without and then with null weights allowed. The name avg_only stands for
  // the second setting.
  for (const bool avg_only : {false, true}) {
    SCOPED_TRACE(avg_only);
    const auto s = kelto::test::make_snowflake(23, true);
    DecisionTreeEnsemble model(
        dravik_settings(std::string(R"(, "num_features_": 4,
            "num_subfeatures_": 3, "max_depth_": 2, "min_num_samples_": 1,
            "num_threads_": 3)") +
                        (avg_only ? R"(, "allow_null_weights_": true)" : "")),
        kelto::test::names_pq(), kelto::test::snowflake_placeholder());
    model.fit(fit_params(s.population, s.peripheral()));
    const auto engine = values_of(model.transform(
        dravik_transform_params(model, s.population, s.peripheral())));

    const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
    const schema::StringIterator categories(
        [](size_t) { return strings::String("c"); }, 0);
    // One empty word list for each of the two peripheral tables, as neither SQL side needs words
    // here.
    const helpers::VocabularyTree vocabulary({}, {{}, {}}, model.placeholder(),
                                             model.peripheral(),
                                             *model.peripheral_schema());
    const auto sql = model.to_sql(categories, vocabulary, gen, "1_", 0, true);
    // The sub-features (AVG block, then SUM), their table, then the features.
    ASSERT_EQ(sql.size(), 6u + 1u + model.num_features());
    for (size_t j = 0; j < 6; ++j) {
      // The closing quote belongs to the search text, so a name such as FEATURE_1_1_10 could not
      // pass for FEATURE_1_1_1.
      EXPECT_NE(sql[j].find("\"FEATURE_1_1_" + std::to_string(j + 1) + "\""),
                std::string::npos);
    }
    EXPECT_NE(sql[6].find("\"FEATURES_1_1\""), std::string::npos);
    bool joined = false;
    for (size_t k = 7; k < sql.size(); ++k) {
      // A reference to the alias f_1_1 shows that a main feature reads a sub-feature. One is
      // enough, but with none the comparison below would not test the link between the two levels.
      joined = joined || sql[k].find("f_1_1.") != std::string::npos;
    }
    EXPECT_TRUE(joined);

    SQLiteTestDatabase db;
    kelto::test::stage_table(db, s.population, *gen);
    kelto::test::stage_table(db, s.p, *gen);
    kelto::test::stage_table(db, s.q, *gen);
    // The order matters: the table of sub-features is made from the statements before it, and the
    // main features read that table. All have to run before the first query.
    for (const auto& statement : sql) {
      ASSERT_NO_THROW(db.execute(statement)) << statement;
    }
    for (size_t k = 0; k < model.num_features(); ++k) {
      const auto num = std::to_string(k + 1);
      const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                                 "\" FROM \"FEATURE_1_" + num + "\";");
      // As for the star schema, a missing row and a null both stand for 0.
      std::vector<double> values(s.population.nrows(), 0.0);
      for (const auto& row : rows) {
        values.at(std::stoul(*row.at(0)) - 1) =
            row.at(1) ? std::stod(*row.at(1)) : 0.0;
      }
      for (size_t r = 0; r < values.size(); ++r) {
        ASSERT_LE(std::abs(engine[k][r] - values[r]),
                  1e-9 * std::max(1.0, std::abs(engine[k][r])))
            << "feature " << num << ", row " << r << "\n"
            << sql[7 + k];
      }
    }
  }
}

}  // namespace
