// Conditions on categories, sets of categories, words of texts and
// same-unit pairs: the splits a fit finds, the workers agreeing, the
// scores adding up, and the exported SQL run in sqlite3 giving the
// engine's own features.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "helpers/LearnerFixture.hpp"
#include "jsonutils/JSON.hpp"
#include "quillan/QuillanSupport.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "support/StagingTable.hpp"

namespace {

using kelto::test::LearnerFixture;
using kelto::test::schema;
using kelto::test::SQLiteTestDatabase;
namespace qs = kelto::test::quillan_support;

/// The columns with the units given by name.
template <class T>
std::vector<helpers::Column<T>> with_units(
    const std::vector<helpers::Column<T>>& _cols,
    const std::map<std::string, std::string>& _units) {
  // A column the map does not name keeps the unit it has, so an empty map changes nothing.
  std::vector<helpers::Column<T>> result;
  for (const auto& c : _cols) {
    const auto it = _units.find(c.name);
    result.emplace_back(c.storage, c.name, c.subroles,
                        it == _units.end() ? c.unit : it->second);
  }
  return result;
}

// Only categoricals and numericals are given units; everything else goes through the parameters as
// it was.
helpers::DataFrame with_units(const helpers::DataFrame& _df,
                              const std::map<std::string, std::string>& _u) {
  auto params = _df.to_params();
  params.categoricals = with_units(_df.categoricals, _u);
  params.numericals = with_units(_df.numericals, _u);
  return helpers::DataFrame(params);
}

/// A table "population" (id, category pc, number z, target y) and a
/// table "p" (id, categories c and d, numbers x and w, text t); pc and c
/// share a unit, z and x another.
struct Model {
  /// _times: both tables have a time stamp column "ts", and the join uses it.
  Model(const std::string& _population_csv, const std::string& _peripheral_csv,
        const bool _units = true, const bool _times = false)
      : schema_population(schema({"pc"}, {"id"}, {"z"}, {"y"}, {},
                                 _times ? std::vector<std::string>{"ts"}
                                        : std::vector<std::string>{})),
        schema_peripheral(schema({"c", "d"}, {"id"}, {"x", "w"}, {}, {"t"},
                                 _times ? std::vector<std::string>{"ts"}
                                        : std::vector<std::string>{})),
        times(_times) {
    population_df = std::make_unique<engine::containers::DataFrame>(
        fx.load("population", _population_csv, schema_population));
    peripheral_df = std::make_unique<engine::containers::DataFrame>(
        fx.load("p", _peripheral_csv, schema_peripheral));
    // Without units no column of one table can be paired with one of another. The tests that plant
    // their signal in d or t use this to keep comparisons of x with z out of the search.
    const std::map<std::string, std::string> units =
        _units ? std::map<std::string, std::string>{{"pc", "colour"},
                                                    {"c", "colour"},
                                                    {"z", "metres"},
                                                    {"x", "metres"}}
               : std::map<std::string, std::string>{};
    population = std::make_unique<helpers::DataFrame>(
        with_units(engine::learnerframes::to_immutable(*population_df,
                                                       schema_population, true),
                   units));
    peripheral = std::make_unique<helpers::DataFrame>(
        with_units(engine::learnerframes::to_immutable(*peripheral_df,
                                                       schema_peripheral, true),
                   units));
  }

  // The same flag that put "ts" into the schemas is passed to the placeholder here, so the join
  // never asks for a time stamp column the tables do not have.
  qs::DecisionTreeEnsemble fit(const std::string& _aggregations,
                               const std::string& _extra) const {
    auto learner = qs::make(qs::settings(_aggregations, _extra), times);
    learner.fit(qs::fit_params(*population, {*peripheral}));
    return learner;
  }

  // The vocabulary is built from the frames the learner was fitted on, and codes are turned back
  // into text through fx, so the SQL names categories such as 'A' rather than their codes.
  std::vector<std::string> sql(const qs::DecisionTreeEnsemble& _learner) const {
    const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
    const helpers::VocabularyContainer vocabulary(1, 100, *population,
                                                  {*peripheral});
    const helpers::VocabularyTree tree(
        vocabulary.population(), vocabulary.peripheral(),
        _learner.placeholder(), _learner.peripheral(),
        *_learner.peripheral_schema());
    return _learner.to_sql(
        gen, "1_", [this](const std::int32_t _c) { return fx.category(_c); },
        tree);
  }

  // This one fixture loads both tables and later reads their codes back. A code taken from these
  // frames means nothing to another fixture.
  LearnerFixture fx;
  schema::Schema schema_population;
  schema::Schema schema_peripheral;
  bool times;
  std::unique_ptr<engine::containers::DataFrame> population_df;
  std::unique_ptr<engine::containers::DataFrame> peripheral_df;
  std::unique_ptr<helpers::DataFrame> population;
  std::unique_ptr<helpers::DataFrame> peripheral;
};

// The tree is read from the learner's JSON form, so the tests check what would be stored. _k
// counts features from 0.
Poco::JSON::Object::Ptr root_of(const qs::DecisionTreeEnsemble& _learner,
                                const size_t _k = 0) {
  return jsonutils::JSON::get_object_array(*_learner.to_json_obj(false),
                                           "features_")
      ->getObject(static_cast<unsigned>(_k))
      ->getObject("conditions_");
}

// These are codes, not texts; the caller looks them up in the fixture that loaded the model.
std::vector<std::int32_t> categories_used(const Poco::JSON::Object::Ptr& _n) {
  return jsonutils::JSON::array_to_vector<std::int32_t>(
      _n->getArray("categories_used_"));
}

// 17 significant digits are enough for any double to be read back as the same value. The stream's
// default of 6 would write 1/3 as 0.333333 and shift the targets and the staged values.
std::string io_number(const double _x) {
  std::ostringstream s;
  s.precision(17);
  s << _x;
  return s.str();
}

/// Keys k0 .. k7, each with rows of the four categories A, B, C and D, and
/// texts, some holding "urgent". The target is made from the rows by
/// _target (category, x, text).
std::pair<std::string, std::string> model_csv(
    const std::function<double(
        const std::vector<std::tuple<std::string, double, std::string>>&)>&
        _target) {
  // The seed is fixed, so every call builds the same rows and the tests differ only in the target
  // made from them.
  std::mt19937 rng(17);
  const std::vector<std::string> cats = {"A", "B", "C", "D"};
  const std::vector<std::string> texts = {
      "urgent reply please", "see you",      "nothing urgent here",
      "hello world",         "quite urgent", "weekly report"};
  std::string population = "id,pc,z,y\n";
  std::string peripheral = "id,c,d,x,w,t\n";
  for (int k = 0; k < 8; ++k) {
    std::vector<std::tuple<std::string, double, std::string>> rows;
    // Gives 3 to 7 rows per key, so a key need not have a row of every category.
    const int n = 3 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
      const auto c = cats[rng() % 4];
      const double x = static_cast<double>(rng() % 50);
      const auto t = texts[rng() % texts.size()];
      rows.emplace_back(c, x, t);
      // c is E in every row, as pc is below, so d is the only column with categories to split on.
      // x is drawn as a whole number, so writing it as an int loses nothing and the target is made
      // from the very values in the table.
      peripheral += "k" + std::to_string(k) + ",E," + c + "," +
                    std::to_string(static_cast<int>(x)) + "," +
                    std::to_string(rng() % 7) + "," + t + "\n";
    }
    population += "k" + std::to_string(k) + ",E," + std::to_string(rng() % 9) +
                  "," + io_number(_target(rows)) + "\n";
  }
  return {population, peripheral};
}

using Rows = std::vector<std::tuple<std::string, double, std::string>>;

// Gives 0 where no row has one of the categories, the value the SQL test also takes for a null
// feature. For the rows A 10, B 40 and A 20, the average over A is 15.
double avg_over(const Rows& _rows, const std::vector<std::string>& _cats) {
  double sum = 0.0, n = 0.0;
  for (const auto& [c, x, t] : _rows) {
    if (std::find(_cats.begin(), _cats.end(), c) != _cats.end()) {
      sum += x;
      n += 1.0;
    }
  }
  return n > 0.0 ? sum / n : 0.0;
}

// With a length of 1 the planted condition has to be the root's, so the tests need not search the
// tree. The text begins with a comma because it is put behind other settings.
const std::string one_level =
    R"(, "max_length_": 1, "min_num_samples_": 1, "num_threads_": 1)";

TEST(QuillanCategories, ATargetOverOneCategoryGivesARootSplitOnIt) {
  const auto [population, peripheral] =
      model_csv([](const Rows& _rows) { return avg_over(_rows, {"A"}); });
  const Model model(population, peripheral, false);
  const auto learner = model.fit(R"(["AVG"])", one_level);
  const auto root = root_of(learner);
  // This has to stop the test, because the fields read next are those of a node that has a
  // condition.
  ASSERT_TRUE(root->getValue<bool>("imp_"));
  // The stored form keeps the kind of condition as a number, so a change to the enum's numbering
  // shows up here too.
  EXPECT_EQ(root->getValue<int>("data_used_"), 4);
  ASSERT_EQ(categories_used(root).size(), 1u);
  EXPECT_EQ(model.fx.category(categories_used(root)[0]), "A");
  const auto sql = model.sql(learner);
  // The closing bracket right after 'A' is part of the check: a list with a second category would
  // not match.
  EXPECT_NE(sql.at(0).find("IN ( 'A' )"), std::string::npos) << sql.at(0);
}

TEST(QuillanCategories, ATargetOverTwoCategoriesGivesASetCondition) {
  const auto [population, peripheral] = model_csv([](const Rows& _rows) {
    return avg_over(_rows, {"A", "B"});
  });
  const Model model(population, peripheral, false);
  const auto learner = model.fit(R"(["AVG"])", one_level);
  const auto root = root_of(learner);
  ASSERT_TRUE(root->getValue<bool>("imp_"));
  EXPECT_EQ(root->getValue<int>("data_used_"), 4);
  std::vector<std::string> used;
  // The codes are turned into texts and sorted, so the check does not depend on the order in which
  // the learner lists them.
  for (const auto c : categories_used(root)) {
    used.push_back(model.fx.category(c));
  }
  std::sort(used.begin(), used.end());
  // Containing A and B, or containing neither C nor D.
  EXPECT_TRUE(used == (std::vector<std::string>{"A", "B"}) ||
              used == (std::vector<std::string>{"C", "D"}))
      << used.size();
}

TEST(QuillanCategories, ATargetCountingAWordGivesAWordCondition) {
  const auto [population, peripheral] = model_csv([](const Rows& _rows) {
    double n = 0.0;
    // A row counts once, however often the word occurs in its text. COUNT under a condition on
    // "urgent" therefore gives the target itself.
    for (const auto& [c, x, t] : _rows) {
      n += t.find("urgent") != std::string::npos ? 1.0 : 0.0;
    }
    return n;
  });
  const Model model(population, peripheral, false);
  const auto learner = model.fit(R"(["COUNT"])", one_level);
  const auto root = root_of(learner);
  ASSERT_TRUE(root->getValue<bool>("imp_"));
  EXPECT_EQ(root->getValue<int>("data_used_"), 16);
  const auto sql = model.sql(learner);
  EXPECT_NE(sql.at(0).find("'urgent'"), std::string::npos) << sql.at(0);
  EXPECT_NE(sql.at(0).find("contains("), std::string::npos) << sql.at(0);
}

/// Random rows with null categories, null texts and category texts holding
/// ' and \; pc and c share a unit, z and x another.
std::pair<std::string, std::string> random_csv(const unsigned _seed) {
  std::mt19937 rng(_seed);
  // The last entry is empty and becomes a null category. The quote and the backslash are there to
  // test how literals are written into the SQL.
  const std::vector<std::string> cats = {"A", "it's", "back\\slash",
                                         "D", "E",    ""};
  const std::vector<std::string> words = {"urgent",  "red",  "blue",
                                          "o'clock", "late", "soon"};
  std::string peripheral = "id,c,d,x,w,t\n";
  // Per key, the colours and whether the text is urgent.
  std::vector<std::vector<std::pair<std::string, bool>>> rows(14);
  for (int i = 0; i < 400; ++i) {
    std::string text;
    // One row in seven gets no text here, and a draw of n = 0 leaves further texts empty. The
    // others have one to three words, which may repeat.
    if (rng() % 7 != 0) {
      const auto n = rng() % 4;
      for (size_t k = 0; k < n; ++k) {
        text += (k ? " " : "") + words[rng() % words.size()];
      }
    }
    // Rows go to k0 to k11 only, while the population draws from 14 keys. Population rows with k12
    // or k13 therefore join to nothing, and rows has an entry for these keys as well, so the
    // lookup below stays in range.
    const auto key = rng() % 12;
    const auto c = cats[rng() % cats.size()];
    rows[key].emplace_back(c, text.find("urgent") != std::string::npos);
    peripheral += "k" + std::to_string(key) + "," + c + "," +
                  cats[rng() % cats.size()] + "," +
                  (rng() % 9 == 0 ? "" : std::to_string(rng() % 30)) + "," +
                  std::to_string(rng() % 5) + ".5," + text + "\n";
  }
  std::string population = "id,pc,z,y\n";
  for (int i = 0; i < 70; ++i) {
    const auto key = rng() % 14;
    // Draws from the first five entries only, so pc is never null and a null c never counts as a
    // match with it.
    const auto pc = cats[rng() % 5];
    double y = static_cast<double>(rng() % 5);
    // Plants two signals on top of noise from 0 to 4: a word in the text, and equality of the two
    // columns that share a unit. With noise 1, pc A and the rows A urgent, A not urgent and D
    // urgent, y is 1 + 5 + 2 + 3 = 11.
    for (const auto& [c, urgent] : rows[key]) {
      y += (urgent ? 3.0 : 0.0) + (c == pc ? 2.0 : 0.0);
    }
    population += "k" + std::to_string(key) + "," + pc + "," +
                  (rng() % 8 == 0 ? "" : std::to_string(rng() % 30)) + "," +
                  io_number(y) + "\n";
  }
  return {population, peripheral};
}

/// Fills a staging table with the columns of a learner table.
void stage(const SQLiteTestDatabase& _db, const Model& _model,
           const helpers::DataFrame& _df,
           const transpilation::SQLDialectGenerator& _gen) {
  const auto table =
      transpilation::SQLGenerator::make_staging_table_name(_df.name);
  // Two lists in step: values[i] writes the SQL literal of column names[i] for a given row. Every
  // column has to be added to both, in the same order.
  std::vector<std::string> names;
  std::vector<std::function<std::string(size_t)>> values;
  // The cast keeps whole numbers from being handled as integers, for which sqlite's division drops
  // the fraction: 3 / 2 is 1, but 1.5 for reals. NaN is the engine's null.
  const auto number = [](const double _x) {
    if (std::isnan(_x)) {
      return std::string("NULL");
    }
    return "CAST( " + io_number(_x) + " AS REAL )";
  };
  for (const auto& col : _df.join_keys) {
    names.push_back(_gen.make_staging_table_colname(col.name));
    // The column is captured by value because the functions run after the loop, in staging_script.
    // The join only asks whether two keys are equal, so the codes can stand for the texts: one
    // fixture loaded both tables.
    values.push_back(
        [col](size_t i) { return "'" + std::to_string(col[i]) + "'"; });
  }
  for (const auto& col : _df.categoricals) {
    names.push_back(_gen.make_staging_table_colname(col.name));
    // A negative code is a null category and must not be looked up. The model and the generator
    // are captured by reference, as both outlive the functions.
    values.push_back([col, &_model, &_gen](size_t i) {
      return col[i] < 0 ? std::string("NULL")
                        : _gen.quote_literal(_model.fx.category(col[i]));
    });
  }
  for (const auto& col : _df.text) {
    names.push_back(_gen.make_staging_table_colname(col.name));
    // A null text is kept apart from an ordinary one and becomes NULL, not a quoted literal.
    values.push_back([col, &_gen](size_t i) {
      const auto t = col[i];
      return t.is_null() ? std::string("NULL") : _gen.quote_literal(t.str());
    });
  }
  for (const auto* cols : {&_df.time_stamps, &_df.numericals, &_df.targets}) {
    for (const auto& col : *cols) {
      names.push_back(_gen.make_staging_table_colname(col.name));
      values.push_back([col, number](size_t i) { return number(col[i]); });
    }
  }
  _db.execute(
      kelto::test::staging_script(_gen, table, names, {}, values, _df.nrows()));
}

// The tolerance is relative for large values and absolute below 1: 1e-3 for a value of 1e6, and
// 1e-9 for 0.01. A NaN on either side fails, since no comparison with it holds. The size check
// ends only this function, not the test that calls it.
void expect_close(const std::vector<double>& _a, const std::vector<double>& _b,
                  const std::string& _what) {
  ASSERT_EQ(_a.size(), _b.size());
  for (size_t r = 0; r < _a.size(); ++r) {
    EXPECT_LE(std::abs(_a[r] - _b[r]), 1e-9 * std::max(1.0, std::abs(_a[r])))
        << _what << ", row " << r;
  }
}

// The depth and the number of features give a fit room to choose several kinds of condition. The
// number of threads is left out on purpose of this text, so each test adds its own.
const std::string deep = R"(, "max_length_": 3, "num_features_": 8,
    "min_num_samples_": 2, "grid_factor_": 2.0, "allow_sets_": true)";

TEST(QuillanCategories, ExportedSQLAgreesWithTheTransform) {
  // Notes which kinds of condition turned up in the SQL of any seed. One seed need not show them
  // all, but together they must, or the comparison below would pass without having tried them.
  std::map<std::string, bool> seen;
  for (const unsigned seed : {41u, 42u, 43u}) {
    const auto [population, peripheral] = random_csv(seed);
    const Model model(population, peripheral);
    const auto learner = model.fit(R"(["AVG", "COUNT", "SUM"])",
                                   deep + R"(, "num_threads_": 1)");
    const auto engine =
        qs::features(learner, *model.population, {*model.peripheral});
    const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
    const auto sql = qs::one_per_feature(model.sql(learner));
    ASSERT_EQ(sql.size(), learner.num_features());
    // Each seed stages tables of the same names, so each needs a database of its own.
    SQLiteTestDatabase db;
    stage(db, model, *model.population, *gen);
    stage(db, model, *model.peripheral, *gen);
    for (size_t k = 0; k < sql.size(); ++k) {
      for (const std::string key : {" IN (", "contains(", " != ", " - t2."}) {
        seen[key] = seen[key] || sql[k].find(key) != std::string::npos;
      }
      // The statement creates the feature's table, which the query below reads. If it fails there
      // is nothing to compare, so the test stops and prints the SQL.
      ASSERT_NO_THROW(db.execute(sql[k])) << sql[k];
      // Features are numbered from 1 in the SQL and from 0 in the engine: k = 0 is read from
      // FEATURE_1_1.
      const auto num = std::to_string(k + 1);
      const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                                 "\" FROM \"FEATURE_1_" + num + "\";");
      // Starts at 0, so a population row that the query does not return counts as 0, just as a
      // null value does.
      std::vector<double> values(model.population->nrows(), 0.0);
      for (const auto& row : rows) {
        // rownum counts from 1, the engine's rows from 0. at() throws if the SQL returns a row
        // that the population does not have.
        const auto r = std::stoul(*row.at(0)) - 1;
        values.at(r) = row.at(1) ? std::stod(*row.at(1)) : 0.0;
      }
      expect_close(engine[k], values, "feature " + num + "\n" + sql[k]);
    }
  }
  for (const auto& [key, found] : seen) {
    EXPECT_TRUE(found) << key;
  }
}

// The fit on one thread is the reference. Other numbers of workers add up the same values in
// another order, so their features are compared within a tolerance and not by their stored text.
TEST(QuillanCategories, WorkersAgreeAndStoredLearnersGiveTheSameFeatures) {
  const auto [population, peripheral] = random_csv(44);
  const Model model(population, peripheral);
  const auto one =
      model.fit(R"(["AVG", "COUNT", "SUM"])", deep + R"(, "num_threads_": 1)");
  const auto expected =
      qs::features(one, *model.population, {*model.peripheral});
  for (const int threads : {3, 16}) {
    const auto many =
        model.fit(R"(["AVG", "COUNT", "SUM"])",
                  deep + ", \"num_threads_\": " + std::to_string(threads));
    const auto values =
        qs::features(many, *model.population, {*model.peripheral});
    ASSERT_EQ(values.size(), expected.size());
    for (size_t k = 0; k < values.size(); ++k) {
      expect_close(
          values[k], expected[k],
          std::to_string(threads) + " threads, feature " + std::to_string(k));
    }
  }
  // Goes through the JSON form alone, without a file. The loaded learner has to give the features
  // and also write the same text again, so nothing may be lost or reordered on the way.
  const qs::DecisionTreeEnsemble loaded(*one.to_json_obj(false));
  const auto again =
      qs::features(loaded, *model.population, {*model.peripheral});
  for (size_t k = 0; k < again.size(); ++k) {
    expect_close(again[k], expected[k], "loaded, feature " + std::to_string(k));
  }
  EXPECT_EQ(jsonutils::JSON::stringify(*loaded.to_json_obj(false)),
            jsonutils::JSON::stringify(*one.to_json_obj(false)));
}

// Adds up the gains of a node and of everything below it. A node without an improvement adds 0,
// and the two children are stored together, so asking for the first is enough.
double improvements(const Poco::JSON::Object::Ptr& _node) {
  double sum = _node->has("improvement_")
                   ? _node->getValue<double>("improvement_")
                   : 0.0;
  if (_node->has("sub1_")) {
    sum += improvements(_node->getObject("sub1_"));
    sum += improvements(_node->getObject("sub2_"));
  }
  return sum;
}

// The squared correlation, worked out apart from the learner's own criterion. A constant feature
// has none and gives 0; the target has to vary, since syy divides. For x = 1, 2, 3 and y = 1, 2,
// 4, sxy is 3, sxx 2 and syy 14/3, which gives 27/28.
double r_squared(const std::vector<double>& _x,
                 const helpers::Column<double>& _y) {
  const auto n = static_cast<double>(_x.size());
  double mx = 0.0, my = 0.0;
  for (size_t i = 0; i < _x.size(); ++i) {
    mx += _x[i] / n;
    my += _y[i] / n;
  }
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (size_t i = 0; i < _x.size(); ++i) {
    sxy += (_x[i] - mx) * (_y[i] - my);
    sxx += (_x[i] - mx) * (_x[i] - mx);
    syy += (_y[i] - my) * (_y[i] - my);
  }
  return sxx == 0.0 ? 0.0 : sxy * sxy / (sxx * syy);
}

// Each split stores how much it raised the score, so the start value and all gains must lead to
// the score of the finished feature. A start of 0.2 with gains of 0.1 and 0.05 needs an R-squared
// of 0.35. Every feature is measured against the target itself, not against what earlier features
// left over.
TEST(QuillanCategories, InitialValuePlusImprovementsIsTheFeaturesScore) {
  const auto [population, peripheral] = random_csv(45);
  const Model model(population, peripheral);
  const auto learner =
      model.fit(R"(["AVG", "COUNT", "SUM"])", deep + R"(, "num_threads_": 2)");
  const auto values =
      qs::features(learner, *model.population, {*model.peripheral});
  for (size_t k = 0; k < values.size(); ++k) {
    const auto root = root_of(learner, k);
    EXPECT_NEAR(r_squared(values[k], model.population->targets[0]),
                root->getValue<double>("initial_value_") + improvements(root),
                1e-9)
        << "feature " << k;
  }
}

/// Appends a column "ts" of random time stamps to every line of a CSV text
/// after its header: from _from up to _from + 99.
std::string with_times(const std::string& _csv, const double _from,
                       std::mt19937* _rng) {
  // The generator is passed by pointer and moves on, so later draws by the caller differ from
  // these. The new column is the last one, which the test below relies on to find the time stamp.
  std::istringstream in(_csv);
  std::string line, out;
  std::getline(in, line);
  out = line + ",ts\n";
  while (std::getline(in, line)) {
    out += line + "," +
           io_number(_from + static_cast<double>((*_rng)() % 100)) + "\n";
  }
  return out;
}

// With time stamps beside categories, sets and words: windows (the
// population's time stamps lie after the peripheral ones), thresholds on
// time differences and the category and word conditions in one tree; the
// score of every feature still adds up from its nodes.
TEST(QuillanCategories, ScoresAddUpWithTimeStampsCategoriesAndWords) {
  const auto [population, peripheral] = random_csv(46);
  std::mt19937 rng(46);
  const auto timed_peripheral = with_times(peripheral, 0.0, &rng);
  // The target also counts the rows of the last 100 time units before the
  // population's time stamp, so that a time condition pays.
  const auto fields = [](const std::string& _line) {
    std::vector<std::string> result;
    std::istringstream in(_line);
    std::string field;
    while (std::getline(in, field, ',')) {
      result.push_back(field);
    }
    // getline gives no field after a final comma, so the empty last one is added by hand: "a,b,"
    // has three fields, not two.
    if (!_line.empty() && _line.back() == ',') {
      result.emplace_back();
    }
    return result;
  };
  std::vector<std::pair<std::string, double>> stamps;
  {
    std::istringstream in(timed_peripheral);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const auto f = fields(line);
      stamps.emplace_back(f.front(), std::stod(f.back()));
    }
  }
  std::string timed_population = "id,pc,z,y,ts\n";
  {
    std::istringstream in(population);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      auto f = fields(line);
      // Lies between 150 and 249, and the peripheral time stamps between 0 and 99. The differences
      // run from 51 to 249, so the limit of 100 below takes in some rows and leaves out others.
      const double ts = 150.0 + static_cast<double>(rng() % 100);
      double y = std::stod(f.at(3));
      for (const auto& [id, t] : stamps) {
        // Each row of the same key less than 100 before the population's time stamp adds 4. At
        // 180, a row at 90 counts and a row at 70, which is 110 away, does not.
        y += id == f.at(0) && ts - t < 100.0 ? 4.0 : 0.0;
      }
      timed_population += f.at(0) + "," + f.at(1) + "," + f.at(2) + "," +
                          io_number(y) + "," + io_number(ts) + "\n";
    }
  }
  const Model model(timed_population, timed_peripheral, true, true);
  const auto learner = model.fit(
      R"(["AVG", "COUNT", "SUM"])",
      deep + R"(, "num_threads_": 2, "delta_t_": 20.0, "shrinkage_": 0.0)");
  const auto values =
      qs::features(learner, *model.population, {*model.peripheral});
  // Without any feature the loop below would check nothing and the test would go on.
  ASSERT_GT(values.size(), 0u);
  std::set<int> used;
  // A std::function, because the lambda has to call itself. The kinds of condition are gathered
  // over the trees of all features.
  const std::function<void(const Poco::JSON::Object::Ptr&)> collect =
      [&](const Poco::JSON::Object::Ptr& _node) {
        if (_node->has("data_used_")) {
          used.insert(_node->getValue<int>("data_used_"));
        }
        if (_node->has("sub1_")) {
          collect(_node->getObject("sub1_"));
          collect(_node->getObject("sub2_"));
        }
      };
  for (size_t k = 0; k < values.size(); ++k) {
    const auto root = root_of(learner, k);
    collect(root);
    EXPECT_NEAR(r_squared(values[k], model.population->targets[0]),
                root->getValue<double>("initial_value_") + improvements(root),
                1e-9)
        << "feature " << k;
  }
  // Conditions on the time stamps (windows or same-unit time differences)
  // and on categories or words were chosen.
  const auto data_used = [](const quillan::decisiontrees::enums::DataUsed _d) {
    return quillan::decisiontrees::enums::data_used_to_int(_d);
  };
  // Which of the two kinds wins is left to the fit; the test only needs time to have been used
  // somewhere.
  EXPECT_TRUE(
      used.count(data_used(
          quillan::decisiontrees::enums::DataUsed::time_stamps_window)) ||
      used.count(data_used(
          quillan::decisiontrees::enums::DataUsed::same_units_numerical_ts)));
  // A time condition credits both tables' time stamps.
  std::vector<double> factors(learner.num_features(), 1.0);
  // Both tables call the column "ts", so the sums are kept by the table's marker. By name alone, a
  // credit to one table would hide that the other got none.
  std::map<std::string, double> ts_importance;
  for (const auto& [desc, x] : learner.column_importances(factors)) {
    if (desc.name_ == "ts") {
      ts_importance[desc.marker_] += x;
    }
  }
  EXPECT_GT(ts_importance["[POPULATION]"], 0.0);
  EXPECT_GT(ts_importance["[PERIPHERAL]"], 0.0);
  // A feature's importance is shared among the columns its tree reads.
  for (size_t k = 0; k < factors.size(); ++k) {
    // A factor of 1 for one feature and 0 for the others singles out that feature, so the shares
    // of the columns have to add up to 1, for example 0.75 and 0.25.
    std::vector<double> only(factors.size(), 0.0);
    only[k] = 1.0;
    double total = 0.0;
    for (const auto& [desc, x] : learner.column_importances(only)) {
      total += x;
    }
    EXPECT_NEAR(total, 1.0, 1e-9) << "feature " << k;
  }
  EXPECT_TRUE(
      used.count(data_used(
          quillan::decisiontrees::enums::DataUsed::categorical_input)) ||
      used.count(data_used(
          quillan::decisiontrees::enums::DataUsed::categorical_output)) ||
      used.count(
          data_used(quillan::decisiontrees::enums::DataUsed::text_input)));
}

// One row is enough, as these tests pair columns by their units and do not fit anything.
helpers::Column<double> numbers(const std::string& _name,
                                const std::string& _unit) {
  return helpers::Column<double>(
      std::make_shared<const std::vector<double>>(std::vector<double>{1.0}),
      _name, {}, _unit);
}

helpers::DataFrame table(const std::string& _name,
                         const std::vector<helpers::Column<double>>& _cols) {
  helpers::DataFrameParams params;
  params.name = _name;
  params.numericals = std::vector<helpers::Column<double>>(_cols);
  return helpers::DataFrame(params);
}

TEST(QuillanSameUnits, PairsAreFoundPerPeripheralTable) {
  using quillan::decisiontrees::SameUnits;
  using quillan::decisiontrees::enums::DataUsed;
  // q has no unit, like n in p0. If an empty unit counted as a shared one, the two would pair.
  const auto population =
      table("population", {numbers("z", "u"), numbers("q", "")});
  const std::vector<helpers::DataFrame> peripheral = {
      table("p0", {numbers("a", "v"), numbers("b", "v"), numbers("c", "v"),
                   numbers("x", "u"), numbers("n", "")}),
      table("p1", {numbers("a", "v"), numbers("t", "time stamp"),
                   numbers("$KELTO_ROWID", "time stamp")})};
  // The result has one entry for each peripheral table, in the order they are passed in.
  const auto units = SameUnits::identify(peripheral, population);
  ASSERT_EQ(units.size(), 2u);
  // Units in byte order: "u" before "v"; the later column comes first.
  using Pair = std::tuple<size_t, int, size_t, int>;
  // Turns each pair into plain numbers: column and table of the first part, then of the second.
  // The table is the peripheral one's index, or -1 for the population.
  const auto pairs = [](const SameUnits& _s) {
    std::vector<Pair> result;
    for (const auto& p : _s.numerical_) {
      result.emplace_back(p.first.ix_column_used, p.first.ix_perip_used,
                          p.second.ix_column_used, p.second.ix_perip_used);
      EXPECT_EQ(p.first.data_used, DataUsed::numerical_input);
    }
    return result;
  };
  // The first entry pairs x, column 3 of p0, with z, column 0 of the population. The other three
  // are all the pairs among a, b and c, which share the unit "v".
  EXPECT_EQ(pairs(units[0]),
            (std::vector<Pair>{
                {3, 0, 0, -1}, {1, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 1, 0}}));
  // Columns of two peripheral tables never pair, nor do columns without a
  // unit.
  EXPECT_EQ(pairs(units[1]), (std::vector<Pair>{{2, 1, 1, 1}}));
  // The pair consists of $KELTO_ROWID and t. Both carry the unit "time stamp", yet the pair does
  // not count as one of time stamps; two ordinary columns with that unit, as below, do.
  EXPECT_FALSE(
      SameUnits::is_ts(population, peripheral[1], units[1].numerical_, 0));
  const auto stamps =
      table("p1", {numbers("t", "time stamp"), numbers("s", "time stamp")});
  const auto ts = SameUnits::identify({stamps}, population);
  EXPECT_TRUE(SameUnits::is_ts(population, stamps, ts[0].numerical_, 0));
  // The JSON form reads back as written.
  const auto back = SameUnits::from_json_obj(*units[0].to_json_obj());
  EXPECT_EQ(pairs(back), pairs(units[0]));
}

// With two categories there are no combined candidates: allowing sets
// changes nothing. With four it may.
TEST(QuillanCategories, TwoCategoriesGiveNoCombinedCandidates) {
  // Every table column except d and x is constant here, so only these two can give a split within
  // a key's rows. The target sums x over the rows of A, which a SUM with a condition on d gives
  // exactly.
  std::mt19937 rng(23);
  std::string population = "id,pc,z,y\n";
  std::string peripheral = "id,c,d,x,w,t\n";
  for (int k = 0; k < 12; ++k) {
    double y = 0.0;
    for (int i = 0; i < 6; ++i) {
      const bool a = rng() % 2 == 0;
      const auto x = rng() % 20;
      y += a ? static_cast<double>(x) : 0.0;
      peripheral += "k" + std::to_string(k) + ",E," + (a ? "A" : "B") + "," +
                    std::to_string(x) + ",1,\n";
    }
    population += "k" + std::to_string(k) + ",E,1," + io_number(y) + "\n";
  }
  const Model model(population, peripheral, false);
  const auto extra = R"(, "max_length_": 3, "num_features_": 3)";
  const auto with_sets = model.fit(
      R"(["AVG", "SUM"])", extra + std::string(R"(, "allow_sets_": true)"));
  const auto without = model.fit(
      R"(["AVG", "SUM"])", extra + std::string(R"(, "allow_sets_": false)"));
  // Only the features are compared, since the two fits differ in the setting itself.
  const auto features = [](const qs::DecisionTreeEnsemble& _l) {
    return jsonutils::JSON::stringify(
        *jsonutils::JSON::get_array(*_l.to_json_obj(false), "features_"));
  };
  EXPECT_EQ(features(with_sets), features(without));
  // Makes sure that a condition on categories was chosen at all; without one the two fits would
  // agree whatever allow_sets_ does.
  EXPECT_NE(features(with_sets).find("\"data_used_\":4"), std::string::npos);
}

}  // namespace
