// The tree learners on snowflake data models whose joins below the first
// level are handed to KiteSpan, through the engine's TCP protocol:
// population -> a -> {b, c} with c propositionalized (a gets sub-ensembles
// over b that read the KiteSpan features of c as columns of a),
// population -> a -> b -> c with c propositionalized (they read them as
// columns of b), and population -> a -> c alone (a gets KiteSpan features
// and no sub-ensembles). Fit, transform, the "sqlite3" script of
// "Pipeline.to_sql" run in sqlite3 against the transform, save, restart and
// load, and a target that needs c learned better with c than without.

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/handlers/ArrowSupport.hpp"
#include "jsonutils/JSON.hpp"
#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/PipelineOverTcp.hpp"
#include "support/SQLiteFunctions.hpp"

namespace {

using kelto::test::EngineProcess;
using kelto::test::json_array;
using kelto::test::make_cmd;
using kelto::test::parse_object;
using kelto::test::request;
using kelto::test::request_all;
using kelto::test::SQLiteTestDatabase;
using kelto::test::arrow::Roles;

struct Data {
  std::vector<int> id;
  std::vector<double> y;
  std::vector<int> a_id, a_key;
  std::vector<double> x;
  std::vector<int> b_key;
  std::vector<double> v;
  std::vector<std::string> b_text;
  std::vector<int> c_key;
  std::vector<double> w;
  std::vector<std::string> c_text;
};

const std::vector<std::string> kTexts = {"red apple", "green", "blue sky",
                                         "red", "it's green"};

/// The target sums, over the rows of a, one more than the number of their
/// rows in b, with a plus sign where the average w of their rows in c is
/// above 19.5 and a minus sign elsewhere: only the features of c tell the
/// signs.
Data make_data() {
  std::mt19937 rng(77);
  Data d;
  const int npop = 200, na = 800, nkeys = 300;
  for (int i = 0; i < na; ++i) {
    d.a_id.push_back(static_cast<int>(rng() % npop));
    d.a_key.push_back(static_cast<int>(rng() % nkeys));
    d.x.push_back(static_cast<double>(rng() % 100) / 8.0);
  }
  for (int i = 0; i < 1000; ++i) {
    d.b_key.push_back(static_cast<int>(rng() % nkeys));
    d.v.push_back(static_cast<double>(rng() % 50));
    d.b_text.push_back(kTexts[rng() % kTexts.size()]);
  }
  for (int i = 0; i < 1300; ++i) {
    d.c_key.push_back(static_cast<int>(rng() % nkeys));
    d.w.push_back(static_cast<double>(rng() % 40));
    d.c_text.push_back(kTexts[rng() % kTexts.size()]);
  }
  std::vector<double> count_b(nkeys, 0.0), sum_w(nkeys, 0.0),
      count_c(nkeys, 0.0);
  for (size_t i = 0; i < d.b_key.size(); ++i) {
    count_b[d.b_key[i]] += 1.0;
  }
  for (size_t i = 0; i < d.c_key.size(); ++i) {
    sum_w[d.c_key[i]] += d.w[i];
    count_c[d.c_key[i]] += 1.0;
  }
  d.y.assign(npop, 0.0);
  for (int k = 0; k < npop; ++k) {
    d.id.push_back(k);
  }
  for (size_t r = 0; r < d.a_id.size(); ++r) {
    const auto key = d.a_key[r];
    const bool high = count_c[key] > 0.0 && sum_w[key] / count_c[key] > 19.5;
    d.y[d.a_id[r]] += (high ? 1.0 : -1.0) * (1.0 + count_b[key]);
  }
  return d;
}

/// The joins of a table on "key": each a table name, its relationship and
/// the joins of that table.
struct Join {
  std::string table;
  std::string relationship;
  std::vector<Join> below;
};

/// The data-model fields of a table with the joins _joins.
std::string joins(const std::vector<Join>& _joins) {
  const auto list = [&](const std::string& _value) {
    std::string s = "[";
    for (size_t i = 0; i < _joins.size(); ++i) {
      s += (i ? ", " : "") + _value;
    }
    return s + "]";
  };
  std::string relationships = "[", tables = "[";
  for (size_t i = 0; i < _joins.size(); ++i) {
    relationships += (i ? ", \"" : "\"") + _joins[i].relationship + "\"";
    tables += (i ? ", {\"name_\": \"" : "{\"name_\": \"") + _joins[i].table +
              "\", " + joins(_joins[i].below) + "}";
  }
  return "\"join_keys_used_\": " + list("\"key\"") +
         ", \"other_join_keys_used_\": " + list("\"key\"") +
         ", \"time_stamps_used_\": " + list("\"\"") +
         ", \"other_time_stamps_used_\": " + list("\"\"") +
         ", \"upper_time_stamps_used_\": " + list("\"\"") +
         ", \"allow_lagged_targets_\": " + list("false") +
         ", \"horizon_\": " + list("0.0") + ", \"memory_\": " + list("0.0") +
         ", \"relationship_\": " + relationships +
         "], \"joined_tables_\": " + tables + "]";
}

/// The joins below a: "bc" = b, and c propositionalized; "c" = c
/// propositionalized; "b>c" = b, joined to c propositionalized; "b" = b
/// alone; "" = none.
std::vector<Join> joins_of_a(const std::string& _below) {
  const Join b{"b", "many-to-many", {}};
  const Join c{"c", "propositionalization", {}};
  if (_below == "bc") {
    return {b, c};
  }
  if (_below == "c") {
    return {c};
  }
  if (_below == "b>c") {
    return {Join{"b", "many-to-many", {c}}};
  }
  if (_below == "b") {
    return {b};
  }
  return {};
}

std::string learner_json(const std::string& _type) {
  const std::string kite_span = R"("propositionalization_": {
      "aggregation_": ["AVG", "COUNT", "MAX"], "loss_function_": "SquareLoss",
      "min_df_": 1, "n_most_frequent_": 0, "num_features_": 4,
      "num_threads_": 1, "silent_": true, "vocab_size_": 100})";
  if (_type == "Quillan") {
    return R"({"type_": "Quillan", "aggregation_": ["AVG", "COUNT", "SUM"],
      "allow_sets_": true, "delta_t_": 0.0, "grid_factor_": 1.0,
      "loss_function_": "SquareLoss", "max_length_": 2, "min_num_samples_": 1,
      "num_features_": 3, "num_subfeatures_": 2, "num_threads_": 2,
      "regularization_": 0.0, "round_robin_": false, "sampling_factor_": 0.0,
      "seed_": 5543, "share_aggregations_": -1.0, "share_conditions_": 1.0,
      "shrinkage_": 0.5, "silent_": true, "min_df_": 1, "vocab_size_": 100, )" +
           kite_span + "}";
  }
  return R"({"type_": ")" + _type + R"(", "loss_function_": "SquareLoss",
      "num_features_": 3, "num_subfeatures_": 2, "max_depth_": 2,
      "min_num_samples_": 1, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 0, "delta_t_": 0, "allow_null_weights_": false,
      "allow_avg_": true, "num_threads_": 2, "seed_": 5843, "shrinkage_": 1.0,
      "silent_": true, "min_df_": 1, )" +
         kite_span + "}";
}

std::string pipeline_json(const std::string& _name, const std::string& _type,
                          const std::string& _below) {
  return R"({"type_": "Pipeline", "name_": ")" + _name +
         R"(", "include_categorical_": false,
    "data_model_": {"name_": "population", "join_keys_used_": ["id"],
      "other_join_keys_used_": ["id"], "time_stamps_used_": [""],
      "other_time_stamps_used_": [""], "upper_time_stamps_used_": [""],
      "allow_lagged_targets_": [false], "horizon_": [0.0], "memory_": [0.0],
      "joined_tables_": [{"name_": "a", )" +
         joins(joins_of_a(_below)) + R"(}]},
    "peripheral_": [{"name_": "a"}, {"name_": "b"}, {"name_": "c"}],
    "feature_learners_": [)" +
         learner_json(_type) + R"(],
    "feature_selectors_": [], "predictors_": [{"type_": "LinearRegression",
      "learning_rate_": 0.9, "reg_lambda_": 0.0}],
    "share_selected_features_": 0.0, "tags_": []})";
}

struct Case {
  std::string type;
  /// The joins below a (see joins_of_a) and the same without c.
  std::string below;
  std::string without_c;
  /// The alias of the table of c's KiteSpan features; whether a's
  /// sub-ensembles (over b) read them.
  std::string alias;
  bool subensembles;
};

void PrintTo(const Case& _case, std::ostream* _os) {
  *_os << _case.type << " below a: " << _case.below;
}

class SubPropositionalization : public testing::TestWithParam<Case> {
 protected:
  void load(const std::string& _name, const Poco::JSON::Object& _data,
            const Roles& _roles) {
    kelto::test::load_json_frame(engine_.port(), _name, _data, _roles);
  }

  void load_frames() {
    Poco::JSON::Object population;
    population.set("id", json_array(data_.id, true));
    population.set("y", json_array(data_.y, false));
    load("population", population, {.join_keys = {"id"}, .targets = {"y"}});
    Poco::JSON::Object a;
    a.set("id", json_array(data_.a_id, true));
    a.set("key", json_array(data_.a_key, true));
    a.set("x", json_array(data_.x, false));
    load("a", a, {.join_keys = {"id", "key"}, .numerical = {"x"}});
    Poco::JSON::Object b;
    b.set("key", json_array(data_.b_key, true));
    b.set("v", json_array(data_.v, false));
    b.set("t", json_array(data_.b_text, false));
    load("b", b, {.join_keys = {"key"}, .numerical = {"v"}, .text = {"t"}});
    Poco::JSON::Object c;
    c.set("key", json_array(data_.c_key, true));
    c.set("w", json_array(data_.w, false));
    c.set("t", json_array(data_.c_text, false));
    load("c", c, {.join_keys = {"key"}, .numerical = {"w"}, .text = {"t"}});
  }

  void write_tables(const SQLiteTestDatabase& _db) const {
    const auto number = kelto::test::sql_number;
    const auto key = [](const int _k) {
      return "'" + std::to_string(_k) + "'";
    };
    std::string sql =
        "CREATE TABLE \"population\" (\"id\" TEXT, \"y\" REAL);\n";
    for (size_t i = 0; i < data_.id.size(); ++i) {
      sql += "INSERT INTO \"population\" VALUES (" + key(data_.id[i]) + ", " +
             number(data_.y[i]) + ");\n";
    }
    sql += "CREATE TABLE \"a\" (\"id\" TEXT, \"key\" TEXT, \"x\" REAL);\n";
    for (size_t i = 0; i < data_.a_id.size(); ++i) {
      sql += "INSERT INTO \"a\" VALUES (" + key(data_.a_id[i]) + ", " +
             key(data_.a_key[i]) + ", " + number(data_.x[i]) + ");\n";
    }
    const auto text = [](const std::string& _t) {
      std::string quoted = "'";
      for (const char ch : _t) {
        quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
      }
      return quoted + "'";
    };
    sql += "CREATE TABLE \"b\" (\"key\" TEXT, \"v\" REAL, \"t\" TEXT);\n";
    for (size_t i = 0; i < data_.b_key.size(); ++i) {
      sql += "INSERT INTO \"b\" VALUES (" + key(data_.b_key[i]) + ", " +
             number(data_.v[i]) + ", " + text(data_.b_text[i]) + ");\n";
    }
    sql += "CREATE TABLE \"c\" (\"key\" TEXT, \"w\" REAL, \"t\" TEXT);\n";
    for (size_t i = 0; i < data_.c_key.size(); ++i) {
      sql += "INSERT INTO \"c\" VALUES (" + key(data_.c_key[i]) + ", " +
             number(data_.w[i]) + ", " + text(data_.c_text[i]) + ");\n";
    }
    _db.execute(sql);
  }

  static Poco::JSON::Object::Ptr views(Poco::JSON::Object::Ptr _cmd) {
    return kelto::test::with_frames(_cmd, "population", {"a", "b", "c"});
  }

  std::vector<std::string> fit(const std::string& _name,
                               const std::string& _below) {
    EXPECT_EQ(request(engine_.port(), *parse_object(pipeline_json(
                                          _name, GetParam().type, _below))),
              "Success!");
    return request_all(engine_.port(), *views(make_cmd("Pipeline.fit", _name)));
  }

  std::vector<std::vector<double>> transform(const std::string& _name) {
    return kelto::test::transform_features(engine_.port(), _name, "population",
                                           {"a", "b", "c"});
  }

  std::string script(const std::string& _name) {
    return kelto::test::sql_script(engine_.port(), _name);
  }

  /// The share of the target's variance that a least-squares fit on the
  /// features (and a constant) explains.
  double r2(const std::vector<std::vector<double>>& _features) const {
    const auto n = data_.y.size();
    const auto m = _features.front().size() + 1;
    // The normal equations, solved by elimination with partial pivoting;
    // a feature that adds nothing (a pivot near 0) is left out.
    std::vector<std::vector<double>> a(m, std::vector<double>(m + 1, 0.0));
    const auto x = [&](const size_t _i, const size_t _j) {
      return _j == 0 ? 1.0 : _features[_i][_j - 1];
    };
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < m; ++j) {
        for (size_t k = 0; k < m; ++k) {
          a[j][k] += x(i, j) * x(i, k);
        }
        a[j][m] += x(i, j) * data_.y[i];
      }
    }
    std::vector<double> beta(m, 0.0);
    std::vector<bool> used(m, false);
    for (size_t c = 0; c < m; ++c) {
      size_t p = c;
      for (size_t r = c + 1; r < m; ++r) {
        if (std::abs(a[r][c]) > std::abs(a[p][c])) {
          p = r;
        }
      }
      std::swap(a[c], a[p]);
      if (std::abs(a[c][c]) < 1e-9) {
        continue;
      }
      used[c] = true;
      for (size_t r = 0; r < m; ++r) {
        if (r != c) {
          const double f = a[r][c] / a[c][c];
          for (size_t k = c; k <= m; ++k) {
            a[r][k] -= f * a[c][k];
          }
        }
      }
    }
    for (size_t c = 0; c < m; ++c) {
      beta[c] = used[c] ? a[c][m] / a[c][c] : 0.0;
    }
    double my = 0.0;
    for (const auto y : data_.y) {
      my += y / static_cast<double>(n);
    }
    double rss = 0.0, tss = 0.0;
    for (size_t i = 0; i < n; ++i) {
      double f = 0.0;
      for (size_t j = 0; j < m; ++j) {
        f += beta[j] * x(i, j);
      }
      rss += (data_.y[i] - f) * (data_.y[i] - f);
      tss += (data_.y[i] - my) * (data_.y[i] - my);
    }
    return 1.0 - rss / tss;
  }

  static bool logged(const std::vector<std::string>& _lines,
                     const std::string& _text) {
    return std::any_of(_lines.begin(), _lines.end(), [&](const auto& _line) {
      return _line.find(_text) != std::string::npos;
    });
  }

  Data data_ = make_data();
  EngineProcess engine_;
};

TEST_P(SubPropositionalization, FitTransformSQLSaveLoadAndTheFeaturesOfC) {
  const auto& param = GetParam();
  ASSERT_NO_FATAL_FAILURE(load_frames());
  const auto fitted = fit("p1", param.below);
  ASSERT_FALSE(fitted.empty());
  ASSERT_EQ(fitted.back(), "Trained pipeline.") << fitted.back();
  // Sub-ensembles exactly where a table below a is left to the learner.
  EXPECT_EQ(logged(fitted, "Training subfeatures..."), param.subensembles);

  const auto features = transform("p1");
  ASSERT_EQ(features.size(), data_.id.size());
  ASSERT_EQ(features.front().size(), 3u);

  // The script builds the table of the KiteSpan features of c over the
  // rows of the staging table of the table c is joined to.
  const auto sql = script("p1");
  const auto table =
      "FEATURES" + param.alias.substr(1) + "_PROPOSITIONALIZATION";
  EXPECT_NE(sql.find("CREATE TABLE \"" + table + "\""), std::string::npos)
      << sql;
  EXPECT_EQ(sql.find("FROM \"A\" "), std::string::npos) << sql;
  EXPECT_EQ(sql.find("FROM \"B\" "), std::string::npos) << sql;
  if (param.subensembles) {
    // The sub-ensembles of a read them as columns of a or of b.
    const auto end = sql.find("CREATE TABLE \"FEATURES_1_1\"");
    ASSERT_NE(end, std::string::npos) << sql;
    const auto first = sql.rfind("CREATE TABLE \"FEATURE_1_1_1\"", end);
    ASSERT_NE(first, std::string::npos) << sql;
    const auto statements = sql.substr(first, end - first);
    EXPECT_TRUE(statements.find(param.alias + ".\"feature_") !=
                    std::string::npos ||
                statements.find("\"" + param.alias + "\".\"feature_") !=
                    std::string::npos)
        << statements;
  }

  SQLiteTestDatabase db;
  write_tables(db);
  ASSERT_NO_THROW(db.execute(sql)) << sql;
  {
    SCOPED_TRACE(sql);
    kelto::test::expect_features_table(db, features);
  }

  // The importances reach the columns of c through the KiteSpan models and
  // name no generated column.
  {
    auto cmd = make_cmd("Pipeline.column_importances", "p1");
    cmd->set("target_num_", 0);
    const auto replies = request_all(engine_.port(), *cmd);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().find("$KELTO"), std::string::npos)
        << replies.back();
    const auto obj = parse_object(replies.back());
    const auto descriptions = obj->getArray("column_descriptions_");
    const auto importances = obj->getArray("column_importances_");
    ASSERT_TRUE(descriptions && importances) << replies.back();
    double w = 0.0, total = 0.0;
    for (unsigned i = 0; i < descriptions->size(); ++i) {
      const auto desc = descriptions->getObject(i);
      const auto x = importances->getElement<double>(i);
      total += x;
      if (desc->getValue<std::string>("table_") == "c" &&
          desc->getValue<std::string>("name_") == "w") {
        w += x;
      }
    }
    EXPECT_GT(w, 0.5 * total) << replies.back();
  }

  // Saved, restarted, loaded: the same features.
  for (const std::string df : {"population", "a", "b", "c"}) {
    ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.save", df)),
              "Success!");
  }
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.save", "p1")),
            "Success!");
  engine_.restart();
  for (const std::string df : {"population", "a", "b", "c"}) {
    ASSERT_EQ(request(engine_.port(), *make_cmd("DataFrame.load", df)),
              "Success!");
  }
  ASSERT_EQ(request(engine_.port(), *make_cmd("Pipeline.load", "p1")),
            "Success!");
  EXPECT_EQ(transform("p1"), features);
  EXPECT_EQ(script("p1"), sql);

  // Without c the target is learned clearly worse.
  const auto without = fit("p2", param.without_c);
  ASSERT_EQ(without.back(), "Trained pipeline.") << without.back();
  const auto with_r2 = r2(features);
  const auto without_features = transform("p2");
  ASSERT_EQ(without_features.size(), data_.id.size());
  ASSERT_FALSE(without_features.front().empty());
  const auto without_r2 = r2(without_features);
  EXPECT_GT(with_r2, 0.75);
  EXPECT_GT(with_r2, without_r2 + 0.4)
      << "with c " << with_r2 << ", without " << without_r2;
}

INSTANTIATE_TEST_SUITE_P(
    TreeLearners, SubPropositionalization,
    testing::Values(Case{"Dravik", "bc", "b", "p_1_1", true},
                    Case{"Vesko", "bc", "b", "p_1_1", true},
                    Case{"Quillan", "bc", "b", "p_1_1", true},
                    Case{"Dravik", "b>c", "b", "p_1_1_1", true},
                    Case{"Vesko", "b>c", "b", "p_1_1_1", true},
                    Case{"Quillan", "b>c", "b", "p_1_1_1", true},
                    Case{"Dravik", "c", "", "p_1_1", false},
                    Case{"Vesko", "c", "", "p_1_1", false},
                    Case{"Quillan", "c", "", "p_1_1", false}),
    [](const testing::TestParamInfo<Case>& _info) {
      auto below = _info.param.below;
      std::replace(below.begin(), below.end(), '>', '_');
      return _info.param.type + "_" + below;
    });

}  // namespace
