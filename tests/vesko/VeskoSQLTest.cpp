// The SQL that Vesko exports, run in sqlite3 on the same data, gives the
// features of the engine's own transform: nulls, categories (null codes
// never equal), same units, time windows, text and a row-id column.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "helpers/VocabularyContainer.hpp"
#include "learners/TreeSQLSupport.hpp"
#include "support/SQLiteFunctions.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "vesko/VeskoSupport.hpp"

namespace {

using namespace kelto::test;
using namespace kelto::test::vesko_support;
using vesko::ensemble::DecisionTreeEnsemble;

struct Case {
  std::string name;
  std::string settings;
  bool time_stamps;
  bool text;
  bool rowid;
};

TEST(VeskoSQL, ExportedSQLAgreesWithTheTransform) {
  const Case cases[] = {
      {"nulls, categories and same units", R"(, "max_depth_": 3)", false, false,
       false},
      {"windows", R"(, "delta_t_": 60, "max_depth_": 2)", true, false, false},
      {"classification with text",
       R"(, "loss_function_": "CrossEntropyLoss", "max_depth_": 2,
          "min_num_samples_": 5)",
       false, true, false},
      {"a row-id column", R"(, "max_depth_": 1, "allow_avg_": false)", true,
       false, true},
  };
  std::set<std::string> kinds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(21);
    const size_t npop = 120;
    const size_t nper = 500;
    const std::vector<std::string> words = {"red apple", "green", "red",
                                            "blue sky",  "",      "apple pie"};
    std::vector<std::int32_t> pk(npop), pc(npop), qk(nper), qc(nper);
    std::vector<double> pt(npop), y(npop), z(npop), rowid(npop), qt(nper),
        x(nper), d(nper);
    std::vector<strings::String> ptext(npop), qtext(nper);
    for (size_t i = 0; i < npop; ++i) {
      pk[i] = static_cast<std::int32_t>(rng() % 25);
      pt[i] = static_cast<double>(rng() % 600);
      z[i] = rng() % 9 == 0 ? std::nan("") : static_cast<double>(rng() % 60);
      pc[i] = static_cast<std::int32_t>(rng() % 5) - 1;
      y[i] = static_cast<double>(rng() % 2);
      rowid[i] = static_cast<double>(i);
      ptext[i] = strings::String(words[rng() % words.size()]);
    }
    for (size_t i = 0; i < nper; ++i) {
      qk[i] = static_cast<std::int32_t>(rng() % 28);
      qt[i] = static_cast<double>(rng() % 600);
      x[i] = rng() % 8 == 0 ? std::nan("")
                            : static_cast<double>(rng() % 1000) / 13.0;
      d[i] = static_cast<double>(rng() % 9);
      qc[i] = static_cast<std::int32_t>(rng() % 6) - 1;
      qtext[i] = strings::String(words[rng() % words.size()]);
      if (x[i] > 40.0 && i % 3 == 0) {
        y[static_cast<size_t>(qk[i]) % npop] += 1.0;
      }
    }
    if (c.settings.find("CrossEntropy") != std::string::npos) {
      for (auto& v : y) {
        v = v > 0.5 ? 1.0 : 0.0;
      }
    }
    const auto ts = [&](const std::vector<double>& _v) {
      return c.time_stamps
                 ? std::vector<helpers::Column<double>>{helpers::Column<double>(
                       shared(_v), "ts", {}, "time stamp")}
                 : std::vector<helpers::Column<double>>{};
    };
    std::vector<helpers::Column<double>> pnum = {
        helpers::Column<double>(shared(z), "z", {}, "cm")};
    if (c.rowid) {
      pnum.push_back(helpers::Column<double>(shared(rowid), "rowid", {},
                                             "comparison only"));
    }
    const auto text_of = [&](const std::vector<strings::String>& _t,
                             const std::string& _name) {
      return c.text ? std::vector<
                          helpers::Column<strings::String>>{helpers::Column<
                          strings::String>(shared(_t), _name)}
                    : std::vector<helpers::Column<strings::String>>{};
    };
    const helpers::DataFrame population(helpers::DataFrameParams{
        .categoricals = {helpers::Column<std::int32_t>(shared(pc), "pc", {},
                                                       "color")},
        .indices = {index_of(pk)},
        .join_keys = {helpers::Column<std::int32_t>(shared(pk), "id")},
        .name = "population",
        .numericals = pnum,
        .targets = {helpers::Column<double>(shared(y), "y")},
        .text = text_of(ptext, "pt"),
        .time_stamps = ts(pt)});
    const helpers::DataFrame peripheral(helpers::DataFrameParams{
        .categoricals = {helpers::Column<std::int32_t>(shared(qc), "c", {},
                                                       "color")},
        .discretes = {helpers::Column<double>(shared(d), "d")},
        .indices = {index_of(qk)},
        .join_keys = {helpers::Column<std::int32_t>(shared(qk), "id")},
        .name = "p",
        .numericals = {helpers::Column<double>(shared(x), "x", {}, "cm")},
        .text = text_of(qtext, "qt"),
        .time_stamps = ts(qt)});

    DecisionTreeEnsemble model(
        settings(R"(, "num_threads_": 3, "num_features_": 4,
                    "shrinkage_": 0.5, "min_num_samples_": 2)" +
                 c.settings),
        names_p(), star_placeholder(c.time_stamps ? "ts" : ""));
    const auto fp = fit_params(population, {peripheral});
    model.fit(fp);
    ASSERT_GT(model.num_features(), 0u);
    const auto trees = model.to_json_obj(false)->getArray("trees_");
    for (size_t i = 0; i < trees->size(); ++i) {
      kinds_of(trees->getObject(static_cast<unsigned>(i))->getObject("root_"),
               &kinds);
    }
    const auto engine = values_of(
        model.transform(all_features(model, population, {peripheral})));

    const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
    const schema::StringIterator categories(
        [](size_t i) {
          return strings::String(category_text(static_cast<std::int32_t>(i)));
        },
        10);
    const helpers::VocabularyContainer vocab(1, 100, population, {peripheral});
    const helpers::VocabularyTree vocabulary(
        vocab.population(), vocab.peripheral(), model.placeholder(),
        model.peripheral(), *model.peripheral_schema());
    const auto sql = model.to_sql(categories, vocabulary, gen, "1_", 0, true);
    ASSERT_EQ(sql.size(), model.num_features());

    SQLiteTestDatabase db;
    stage_frame(db, population, *gen);
    stage_frame(db, peripheral, *gen);
    for (size_t k = 0; k < sql.size(); ++k) {
      ASSERT_NO_THROW(db.execute(sql[k])) << sql[k];
      const auto num = std::to_string(k + 1);
      const auto rows = db.query("SELECT rownum, \"feature_1_" + num +
                                 "\" FROM \"FEATURE_1_" + num + "\";");
      std::vector<double> values(population.nrows(), 0.0);
      for (const auto& row : rows) {
        const auto r = std::stoul(*row.at(0)) - 1;
        values.at(r) = row.at(1) ? std::stod(*row.at(1)) : 0.0;
      }
      for (size_t r = 0; r < values.size(); ++r) {
        const double a = engine[k][r];
        const double b = values[r];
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
  for (const auto* k :
       {"categorical_input", "categorical_output", "numerical_input",
        "same_units_categorical", "same_units_numerical", "text_input",
        "text_output", "time_stamps_window"}) {
    EXPECT_TRUE(kinds.count(k)) << k << " not among: " << seen;
  }
}

}  // namespace
