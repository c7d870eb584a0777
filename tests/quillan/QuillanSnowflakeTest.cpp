// Quillan on a snowflake model: the AVG and SUM sub-ensembles of a joined
// table with joins of its own are fitted first and judged at the population;
// their features are columns of the joined table for the main trees; the
// exported SQL writes them and their table first; threads, save and load
// agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "jsonutils/JSON.hpp"
#include "quillan/QuillanSupport.hpp"
#include "support/SnowflakeSupport.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace {

using kelto::test::CollectingLogger;
using kelto::test::make_snowflake;
using kelto::test::names_pq;
using kelto::test::snowflake_placeholder;
using kelto::test::quillan_support::features;
namespace qs = kelto::test::quillan_support;
using kelto::test::quillan_support::settings;
using quillan::ensemble::DecisionTreeEnsemble;

// _extra has to begin with a comma itself: it is glued onto a list of keys from which settings()
// drops only the first comma. The tests count on three features and three subfeatures, for example
// 3 for AVG plus 3 for SUM in the exported SQL.
std::shared_ptr<const quillan::descriptors::Hyperparameters> snowflake_settings(
    const std::string& _extra = "") {
  return settings(R"(["AVG", "SUM", "COUNT"])",
                  R"(, "num_features_": 3, "num_subfeatures_": 3,
                     "max_length_": 2, "min_num_samples_": 2)" +
                      _extra);
}

// The tolerance is relative above 1 and absolute below it: a value of 2000 may differ by 2e-6, a
// value of 0.01 by 1e-9. Only the numbers of features are compared, so each _b[k] must have at
// least as many rows as _a[k].
bool near(const std::vector<std::vector<double>>& _a,
          const std::vector<std::vector<double>>& _b) {
  if (_a.size() != _b.size()) {
    return false;
  }
  for (size_t k = 0; k < _a.size(); ++k) {
    for (size_t r = 0; r < _a[k].size(); ++r) {
      // The comparison is written as a negated <= so that a NaN on either side counts as a
      // difference; a plain > would let it pass.
      if (!(std::abs(_a[k][r] - _b[k][r]) <=
            1e-9 * std::max(1.0, std::abs(_a[k][r])))) {
        return false;
      }
    }
  }
  return true;
}

TEST(QuillanSnowflake, SubfeaturesFirstAndTheirSQLBeforeTheFeatures) {
  const auto s = make_snowflake(3, true);
  const auto logger = std::make_shared<const CollectingLogger>();
  DecisionTreeEnsemble model(snowflake_settings(), names_pq(),
                             snowflake_placeholder());
  model.fit(qs::fit_params(s.population, s.peripheral(), logger));

  const auto lines = logger->lines();
  // Gives the index of the first line equal to _line, or lines.size() if there is none. The second
  // check below therefore proves that the features line was logged, and the first that the
  // subfeatures line came before it.
  const auto at = [&](const std::string& _line) {
    return std::find(lines.begin(), lines.end(), _line) - lines.begin();
  };
  EXPECT_LT(at("Quillan: Training subfeatures..."),
            at("Quillan: Training features..."));
  EXPECT_LT(at("Quillan: Training features..."),
            static_cast<std::ptrdiff_t>(lines.size()));
  // An ASSERT, since the next line dereferences the pointer.
  ASSERT_TRUE(model.subensembles_avg().at(0) && model.subensembles_sum().at(0));
  EXPECT_EQ(model.subensembles_avg()[0]->num_features(), 3u);

  const auto engine = features(model, s.population, s.peripheral());
  const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
  const auto sql = qs::one_per_feature(model.to_sql(gen, "1_"));
  // Statements 0 to 5 are the subfeatures (3 of AVG, 3 of SUM), statement 6 their table, and the
  // main features start at 7. The positions are fixed only because one_per_feature() folds the
  // shared statements into their successors.
  ASSERT_EQ(sql.size(), 6u + 1u + model.num_features());
  for (size_t j = 0; j < 6; ++j) {
    // The numbering runs on from the AVG to the SUM subfeatures, 1 to 6. The closing quote belongs
    // to the search, so that a longer number with the same beginning does not match.
    EXPECT_NE(sql[j].find("\"FEATURE_1_1_" + std::to_string(j + 1) + "\""),
              std::string::npos)
        << sql[j];
  }
  EXPECT_NE(sql[6].find("\"FEATURES_1_1\""), std::string::npos);
  // The target counts what lies in q: the main features read subfeatures.
  bool read = false;
  for (size_t k = 7; k < sql.size(); ++k) {
    read = read || sql[k].find("f_1_1.") != std::string::npos;
  }
  EXPECT_TRUE(read);

  // The statements run in the order of the export, after the three source tables are staged, so
  // one that reads a table created by a later one would fail here.
  kelto::test::SQLiteTestDatabase db;
  kelto::test::stage_table(db, s.population, *gen);
  kelto::test::stage_table(db, s.p, *gen);
  kelto::test::stage_table(db, s.q, *gen);
  for (const auto& statement : sql) {
    ASSERT_NO_THROW(db.execute(statement)) << statement;
  }
  for (size_t k = 0; k < model.num_features(); ++k) {
    const auto num = std::to_string(k + 1);
    const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                               "\" FROM \"FEATURE_1_" + num + "\";");
    // Rows that the query does not return stay 0.0, and a NULL is read as 0.0 too, to be compared
    // with the engine's value for that row.
    std::vector<double> values(s.population.nrows(), 0.0);
    for (const auto& row : rows) {
      // rownum counts from 1, the vector from 0: rownum 1 fills values[0]. A rownum beyond the
      // population makes at() throw.
      values.at(std::stoul(*row.at(0)) - 1) =
          row.at(1) ? std::stod(*row.at(1)) : 0.0;
    }
    for (size_t r = 0; r < values.size(); ++r) {
      // The same tolerance as in near(), but row by row, so that a failure names the feature and
      // the row and prints the statement, found at 7 + k.
      ASSERT_LE(std::abs(engine[k][r] - values[r]),
                1e-9 * std::max(1.0, std::abs(engine[k][r])))
          << "feature " << num << ", row " << r << "\n"
          << sql[7 + k];
    }
  }

  // The sub-ensembles' columns count as peripheral.
  const auto importances = model.column_importances({1.0, 1.0, 1.0});
  // The internal "$KELTO" names must not show up among the reported columns, and an entry for z
  // has to be credited to the peripheral side.
  for (const auto& [desc, value] : importances) {
    EXPECT_EQ(desc.name_.find("$KELTO"), std::string::npos) << desc.name_;
    if (desc.name_ == "z") {
      EXPECT_EQ(desc.marker_, "[PERIPHERAL]");
    }
  }
}

TEST(QuillanSnowflake, OneThreeAndSixteenWorkersAgree) {
  const auto s = make_snowflake(11, true);
  std::vector<std::vector<std::vector<double>>> results;
  for (const int threads : {1, 3, 16}) {
    DecisionTreeEnsemble model(
        snowflake_settings(R"(, "num_threads_": )" + std::to_string(threads)),
        names_pq(), snowflake_placeholder());
    model.fit(qs::fit_params(s.population, s.peripheral()));
    results.push_back(features(model, s.population, s.peripheral()));
  }
  // Index 0 is the fit on one thread, 1 that on three and 2 that on sixteen; both are held against
  // the single-threaded one.
  EXPECT_TRUE(near(results[0], results[1]));
  EXPECT_TRUE(near(results[0], results[2]));
}

TEST(QuillanSnowflake, SavedAndLoadedLearnerIsTheSame) {
  const auto s = make_snowflake(5, true);
  DecisionTreeEnsemble model(snowflake_settings(R"(, "shrinkage_": 0.5)"),
                             names_pq(), snowflake_placeholder());
  model.fit(qs::fit_params(s.population, s.peripheral()));
  const auto text = jsonutils::JSON::stringify(*model.to_json_obj(false));
  // The learner is rebuilt from the text, not from the object in memory, so each number has to
  // survive being written and parsed.
  const DecisionTreeEnsemble loaded(*jsonutils::JSON::parse_object(text));
  EXPECT_EQ(jsonutils::JSON::stringify(*loaded.to_json_obj(false)), text);
  // Compared with ==, not near(): the loaded learner must give exactly the same doubles.
  EXPECT_EQ(features(model, s.population, s.peripheral()),
            features(loaded, s.population, s.peripheral()));

  // AVG without SUM is refused.
  auto obj = jsonutils::JSON::parse_object(text);
  // An empty Var makes the entry null while its counterpart in subfeatures1_ stays set, which
  // leaves the pair half filled.
  obj->getArray("subfeatures2_")->set(0, Poco::Dynamic::Var());
  EXPECT_THROW(DecisionTreeEnsemble broken(*obj), std::runtime_error);
}

TEST(QuillanSnowflake, NoSubensemblesForAPropositionalizedSubtable) {
  const auto s = make_snowflake(17);
  DecisionTreeEnsemble model(snowflake_settings(), names_pq(),
                             snowflake_placeholder(true));
  model.fit(qs::fit_params(s.population, s.peripheral()));
  const auto obj = model.to_json_obj(false);
  // The array keeps its entry for the joined table and holds null there, instead of shrinking to
  // nothing.
  ASSERT_EQ(obj->getArray("subfeatures1_")->size(), 1u);
  EXPECT_TRUE(obj->getArray("subfeatures1_")->isNull(0));
  EXPECT_TRUE(obj->getArray("subfeatures2_")->isNull(0));
}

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

// The squared correlation of _x and _y. With x = 0, 1, 2 and y = 0, 1, 5 the means are 1 and 2,
// sxy = 5, sxx = 2 and syy = 14, which gives 25 / 28, about 0.893. _y must not be constant, or syy
// is 0.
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
  // A constant feature explains nothing and yields 0 here instead of 0 / 0.
  return sxx == 0.0 ? 0.0 : sxy * sxy / (sxx * syy);
}

// The sub-ensembles' boosting (shrinkage 0.5) leaves the predictions at 0
// and the residuals recomputed: the first main feature is judged against
// the targets themselves, so its score is its R-squared with them.
TEST(QuillanSnowflake, TheFirstMainFeatureIsJudgedAgainstTheTargets) {
  const auto s = make_snowflake(29);
  DecisionTreeEnsemble model(
      snowflake_settings(R"(, "shrinkage_": 0.5, "num_threads_": 2)"),
      names_pq(), snowflake_placeholder());
  model.fit(qs::fit_params(s.population, s.peripheral()));
  const auto values = features(model, s.population, s.peripheral());
  const auto root =
      jsonutils::JSON::get_object_array(*model.to_json_obj(false), "features_")
          ->getObject(0)
          ->getObject("conditions_");
  // The root stores the value the tree started from, and each split only its gain, so the final
  // score is the two added up.
  const double score =
      root->getValue<double>("initial_value_") + improvements(root);
  EXPECT_NEAR(r_squared(values[0], s.population.targets[0]), score, 1e-9);
}

}  // namespace
