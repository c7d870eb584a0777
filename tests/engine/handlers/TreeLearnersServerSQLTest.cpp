// The script of "Pipeline.to_sql" of the tree learners (Dravik, Vesko,
// Quillan) on a snowflake data model, run on the PostgreSQL and MariaDB
// servers, gives the features of "Pipeline.transform". Every case skips
// without the servers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/handlers/ServerSQLFixture.hpp"

namespace {

using namespace kelto::test::serversql;  // NOLINT
using namespace kelto::test;
using namespace kelto::test::servers;  // NOLINT
using kelto::test::arrow::names;
using kelto::test::arrow::Roles;
using kelto::test::arrow::set_roles;
using transpilation::SQLGenerator;

// The tree learners (Dravik, Vesko, Quillan) on a snowflake model:
// population -> per on "id" and time stamps; per -> sub, a join the learner
// fits sub-ensembles over; per -> prop, a join handed to KiteSpan. Numbers
// and categories share units with the population's, categories differ only
// in letter case ('a', 'A') or by a trailing blank or hold ' and \, texts
// hold words, and every kind of column holds NULLs.
struct TreeCase {
  // Goes to start() in SetUp() and forms the second half of the test's name; the values used are
  // "postgres" and "mysql".
  std::string dialect;
  // Written as the "type_" of the feature learner. "Quillan" gets a set of hyperparameters of its
  // own in tree_learner_json(); any other name gets the shared set.
  std::string learner;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TreeCase. Without it a failing case would print the parameter as raw bytes.
void PrintTo(const TreeCase& _case, std::ostream* _os) {
  *_os << _case.learner << " on " << _case.dialect;
}

/// The tables of the tree learners' fixture, their rows as text.
struct TreeTables {
  // All tables come from one random stream, so the order of the draws is part of the data: an
  // added, removed or moved call of rng() or pick() changes every value drawn after it, and with
  // them the target and the trees.
  TreeTables() {
    // The standard fixes the output of mt19937 for a given seed, and the draws are reduced with %
    // instead of a distribution, whose results may differ between standard libraries. Every case
    // thus works on the same rows.
    std::mt19937 rng(23);
    // Draws one entry of the list with equal chance per entry; a nullptr entry becomes an empty
    // optional, which stands for NULL. An entry listed twice is drawn twice as often.
    const auto pick = [&rng](const std::vector<const char*>& _options)
        -> std::optional<std::string> {
      const char* v = _options[rng() % _options.size()];
      return v ? std::optional<std::string>(v) : std::nullopt;
    };
    // Turns seconds since midnight into a stamp on one fixed day, so 5405 gives "2024-03-05
    // 01:30:05". The argument must stay below 86400, or the hour passes 23.
    const auto stamp = [](const unsigned _seconds) {
      char buf[32];
      std::snprintf(buf, sizeof(buf), "2024-03-05 %02u:%02u:%02u",
                    _seconds / 3600, _seconds / 60 % 60, _seconds % 60);
      return std::string(buf);
    };
    // "A" is listed twice, which gives it two chances in nine. It is the category that the target
    // rewards.
    const std::vector<const char*> categories = {
        "a", "A", "A", "a ", "b", "it's", "back\\slash", "o'k\\", nullptr};
    // Just "urgent call" and "urgent urgent" raise the target: the search below is case-sensitive,
    // so "Urgent: it's late" does not count, and a repeated word counts once per row.
    const std::vector<const char*> texts = {
        "urgent call", "Urgent: it's late", "call back\\slash",
        "no words",    "urgent urgent",     "quiet",
        nullptr,       "late call"};

    // Rows in the order of their id and time stamp, which the script
    // keeps.
    RandomColumn id{"id", RandomColumn::Kind::text, {}};
    RandomColumn ts{"ts", RandomColumn::Kind::time_stamp, {}};
    // Stays empty until all other tables are drawn, because the target is computed from them.
    RandomColumn y{"y", RandomColumn::Kind::number, {}};
    RandomColumn pnum{"pnum", RandomColumn::Kind::number, {}};
    RandomColumn pcat{"pcat", RandomColumn::Kind::text, {}};
    RandomColumn ptxt{"ptxt", RandomColumn::Kind::text, {}};
    // Eight ids with three rows each make 24 population rows.
    for (unsigned k = 1; k <= 8; ++k) {
      for (unsigned j = 0; j < 3; ++j) {
        id.values_.emplace_back(std::to_string(k));
        // Each j has a half hour of its own: 3600 to 5399, 5400 to 7199 and 7200 to 8999 seconds.
        // The windows do not overlap, so the stamps rise strictly within an id whatever is drawn.
        ts.values_.emplace_back(stamp(3600 + j * 1800 + rng() % 1800));
        pnum.values_.push_back(pick({"1", "2.5", "-3", "7", nullptr}));
        pcat.values_.push_back(
            pick({"a", "A", "it's", "back\\slash", nullptr}));
        ptxt.values_.push_back(pick(texts));
      }
    }

    RandomColumn per_id{"id", RandomColumn::Kind::text, {}};
    RandomColumn per_ts{"ts", RandomColumn::Kind::time_stamp, {}};
    RandomColumn k2{"k2", RandomColumn::Kind::text, {}};
    RandomColumn x{"x", RandomColumn::Kind::number, {}};
    RandomColumn cat{"cat", RandomColumn::Kind::text, {}};
    RandomColumn txt{"txt", RandomColumn::Kind::text, {}};
    for (unsigned i = 0; i < 160; ++i) {
      // Ids run from 1 to 9 while the population stops at 8, so rows with id 9 find no partner in
      // the join.
      per_id.values_.emplace_back(std::to_string(1 + rng() % 9));
      // Stamps reach up to 7199 seconds and the population's begin at 3600, so some rows lie in
      // the future of the population row they share an id with. The time stamp condition of the
      // join has to drop them.
      per_ts.values_.emplace_back(stamp(rng() % 7200));
      // Keys here are k0 to k9, those of the sub and prop tables k0 to k11, so rows with k10 and
      // k11 are never reached from this table.
      k2.values_.emplace_back("k" + std::to_string(rng() % 10));
      x.values_.push_back(
          pick({"1", "2.5", "-3", "7", "4", "10", "0.125", nullptr}));
      cat.values_.push_back(pick(categories));
      txt.values_.push_back(pick(texts));
    }

    RandomColumn sub_k2{"k2", RandomColumn::Kind::text, {}};
    RandomColumn v{"v", RandomColumn::Kind::number, {}};
    RandomColumn scat{"scat", RandomColumn::Kind::text, {}};
    RandomColumn stxt{"stxt", RandomColumn::Kind::text, {}};
    RandomColumn prop_k2{"k2", RandomColumn::Kind::text, {}};
    RandomColumn w{"w", RandomColumn::Kind::number, {}};
    for (unsigned i = 0; i < 60; ++i) {
      sub_k2.values_.emplace_back("k" + std::to_string(rng() % 12));
      v.values_.push_back(pick({"1", "5", "-2", "3.5", nullptr}));
      scat.values_.push_back(pick(categories));
      stxt.values_.push_back(pick(texts));
      prop_k2.values_.emplace_back("k" + std::to_string(rng() % 12));
      // The list has no nullptr, so w holds a number in each row, unlike v above.
      w.values_.push_back(pick({"0", "8", "16", "24", "40"}));
    }

    // The target counts the matches of category 'A' (not 'a'), the texts
    // holding "urgent" and the x of the last half hour, and adds the sub
    // table's v and the prop table's w over k2.
    const auto seconds = [](const std::string& _stamp) {
      // Reads hour, minute and second at the fixed positions 11, 14 and 17 and ignores the date.
      // Differences between two results are right only because stamp() puts all rows on the same
      // day.
      return std::stoi(_stamp.substr(11, 2)) * 3600 +
             std::stoi(_stamp.substr(14, 2)) * 60 +
             std::stoi(_stamp.substr(17, 2));
    };
    // Adds the values of the rows with the given key. NULL values are skipped, and a key without a
    // match gives 0.0. The keys are dereferenced unchecked, so the key column must not hold NULLs;
    // both k2 columns passed in are filled without any.
    const auto sum_over = [](const RandomColumn& _keys,
                             const RandomColumn& _values,
                             const std::string& _key) {
      double sum = 0.0;
      for (std::size_t i = 0; i < _keys.values_.size(); ++i) {
        if (*_keys.values_[i] == _key && _values.values_[i]) {
          sum += std::stod(*_values.values_[i]);
        }
      }
      return sum;
    };
    for (std::size_t r = 0; r < id.values_.size(); ++r) {
      double target = 0.0;
      const auto now = seconds(*ts.values_[r]);
      for (std::size_t i = 0; i < per_id.values_.size(); ++i) {
        const auto then = seconds(*per_ts.values_[i]);
        // Keeps rows of the same id that are not later than the population row; equal stamps count
        // as a match.
        if (*per_id.values_[i] != *id.values_[r] || then > now) {
          continue;
        }
        // Comparing optionals makes a NULL category simply unequal to "A", so it adds nothing and
        // is never dereferenced.
        target += cat.values_[i] == std::optional<std::string>("A") ? 3.0 : 0.0;
        target += txt.values_[i] &&
                          txt.values_[i]->find("urgent") != std::string::npos
                      ? 2.0
                      : 0.0;
        // The window includes its edge: a row exactly 1800 seconds old still adds its x, one of
        // 1801 seconds does not. The && binds before the ?:, so x is converted only when it is not
        // NULL.
        target +=
            now - then <= 1800 && x.values_[i] ? std::stod(*x.values_[i]) : 0.0;
        // If the key's v add up to 5 and its w to 24, this row adds 0.5 + 1.2 = 1.7. The sums are
        // taken once per matching row, so a key that occurs twice among the matches counts twice.
        target += 0.1 * sum_over(sub_k2, v, *k2.values_[i]) +
                  0.05 * sum_over(prop_k2, w, *k2.values_[i]);
      }
      // std::to_string() writes six decimals, so 1.7 is stored as "1.700000". The target is never
      // NULL, since it starts at 0.0 and skips missing values.
      y.values_.emplace_back(std::to_string(target));
    }
    population_ = {id, ts, y, pnum, pcat, ptxt};
    peripheral_ = {per_id, per_ts, k2, x, cat, txt};
    sub_ = {sub_k2, v, scat, stxt};
    prop_ = {prop_k2, w};
  }

  // One vector of columns per table. The entries at the same index of a table's columns make up
  // one row, so the columns of a table must have equal lengths: 24, 160, 60 and 60.
  std::vector<RandomColumn> population_, peripheral_, sub_, prop_;
};

// Returns the JSON of one feature learner. Both branches ask for six features, the number the test
// expects per row, and end in an open list of members to which the KiteSpan settings are appended.
std::string tree_learner_json(const std::string& _type) {
  // A single member without enclosing braces, valid only when placed inside an object after a
  // comma.
  const std::string kite_span = R"("propositionalization_": {
      "aggregation_": ["AVG", "COUNT", "MAX"], "loss_function_": "SquareLoss",
      "min_df_": 1, "n_most_frequent_": 0, "num_features_": 3,
      "num_threads_": 1, "silent_": true, "vocab_size_": 100})";
  if (_type == "Quillan") {
    return R"({"type_": "Quillan", "aggregation_": ["AVG", "COUNT", "SUM"],
      "allow_sets_": true, "delta_t_": 900.0, "grid_factor_": 1.0,
      "loss_function_": "SquareLoss", "max_length_": 3, "min_num_samples_": 1,
      "num_features_": 6, "num_subfeatures_": 2, "num_threads_": 2,
      "regularization_": 0.0, "round_robin_": false, "sampling_factor_": 0.0,
      "seed_": 5543, "share_aggregations_": -1.0, "share_conditions_": 1.0,
      "shrinkage_": 0.3, "silent_": true, "min_df_": 1, "vocab_size_": 100, )" +
           kite_span + "}";
  }
  // Dravik and Vesko take the same hyperparameters and differ in "type_" alone.
  return R"({"type_": ")" + _type + R"(", "loss_function_": "SquareLoss",
      "num_features_": 6, "num_subfeatures_": 2, "max_depth_": 3,
      "min_num_samples_": 1, "gamma_": 0, "reg_lambda_": 0,
      "sampling_factor_": 0, "delta_t_": 900.0, "allow_null_weights_": false,
      "allow_avg_": true, "num_threads_": 2, "seed_": 5843, "shrinkage_": 0.3,
      "silent_": true, "min_df_": 1, "vocab_size_": 100, )" +
         kite_span + "}";
}

class TreeLearnersPipelineServerSQL
    : public ServerSQLTest,
      public ::testing::WithParamInterface<TreeCase> {
 protected:
  // GoogleTest does not run the test body when SetUp() ends in a skip or a fatal failure, so the
  // body can rely on a started server.
  void SetUp() override { start(GetParam().dialect); }

  // ASSERT_EQ leaves just this function, which must return void for that. Callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE, or the test would go on without the unit.
  void set_unit(const std::string& _frame, const std::string& _column,
                const bool _categorical, const std::string& _unit) {
    // The flag picks both the command and the role, and the two have to agree: strings go with
    // "categorical", numbers with "numerical".
    auto cmd = make_cmd(
        _categorical ? "StringColumn.set_unit" : "FloatColumn.set_unit",
        _column);
    cmd->set("role_", _categorical ? "categorical" : "numerical");
    cmd->set("df_name_", _frame);
    cmd->set("unit_", _unit);
    ASSERT_EQ(request(engine_->port(), *cmd), "Success!");
  }
};

// Loads the four tables into the engine while collecting their SQL text, sets units, then defines,
// fits and applies the pipeline. The features of transform() are compared with those of the
// script, and the script itself is searched last, to prove that the fit produced the conditions
// the test is about.
TEST_P(TreeLearnersPipelineServerSQL, ScriptGivesTheTransformsFeatures) {
  const TreeTables data;
  // Comes first in the text so that it covers the statements that follow; it keeps PostgreSQL from
  // sending notices below the level of a warning.
  std::string tables = pg() ? "SET client_min_messages TO WARNING;\n" : "";
  tables += load_random("pop_tree", data.population_,
                        {.categorical = {"pcat"},
                         .join_keys = {"id"},
                         .numerical = {"pnum"},
                         .targets = {"y"},
                         .text = {"ptxt"},
                         .time_stamps = {"ts"}},
                        "");
  // "id" joins upward to the population, "k2" downward to the sub and prop tables, so both have to
  // be join keys.
  tables += load_random("per_tree", data.peripheral_,
                        {.categorical = {"cat"},
                         .join_keys = {"id", "k2"},
                         .numerical = {"x"},
                         .text = {"txt"},
                         .time_stamps = {"ts"}},
                        "");
  tables += load_random("sub_tree", data.sub_,
                        {.categorical = {"scat"},
                         .join_keys = {"k2"},
                         .numerical = {"v"},
                         .text = {"stxt"}},
                        "");
  tables += load_random("prop_tree", data.prop_,
                        {.join_keys = {"k2"}, .numerical = {"w"}}, "");
  // pnum and x get the unit "m", pcat and cat the unit "c". The units have to be in place before
  // the pipeline is fitted.
  ASSERT_NO_FATAL_FAILURE(set_unit("pop_tree", "pnum", false, "m"));
  // pnum holds NULLs, which the linear predictor cannot take; the trees
  // still split on it.
  {
    auto cmd = make_cmd("FloatColumn.set_subroles", "pnum");
    cmd->set("role_", "numerical");
    cmd->set("df_name_", "pop_tree");
    Poco::JSON::Array::Ptr subroles = new Poco::JSON::Array();
    subroles->add("exclude predictors");
    cmd->set("subroles_", subroles);
    ASSERT_EQ(request(engine_->port(), *cmd), "Success!");
  }
  ASSERT_NO_FATAL_FAILURE(set_unit("per_tree", "x", false, "m"));
  ASSERT_NO_FATAL_FAILURE(set_unit("pop_tree", "pcat", true, "c"));
  ASSERT_NO_FATAL_FAILURE(set_unit("per_tree", "cat", true, "c"));

  // Describes a frame with exactly one join. Entries at the same position of the lists belong to
  // the same join, so each list has one element. The key and the time stamp have the same name on
  // both sides, and _below is inserted as finished JSON, without quotes.
  const auto one_join = [](const std::string& _name, const std::string& _key,
                           const std::string& _ts,
                           const std::string& _relationship,
                           const std::string& _below) {
    return R"({"name_": ")" + _name + R"(", "join_keys_used_": [")" + _key +
           R"("], "other_join_keys_used_": [")" + _key +
           R"("], "time_stamps_used_": [")" + _ts +
           R"("], "other_time_stamps_used_": [")" + _ts +
           R"("], "upper_time_stamps_used_": [""],
        "allow_lagged_targets_": [false], "horizon_": [0.0], "memory_": [0.0],
        "relationship_": [")" +
           _relationship + R"("], "joined_tables_": [)" + _below + "]}";
  };
  // A frame without joins of its own, so all the lists are empty.
  const auto leaf = [](const std::string& _name) {
    return R"({"name_": ")" + _name + R"(", "joined_tables_": [],
        "join_keys_used_": [], "other_join_keys_used_": [],
        "time_stamps_used_": [], "other_time_stamps_used_": [],
        "upper_time_stamps_used_": [], "allow_lagged_targets_": [],
        "horizon_": [], "memory_": [], "relationship_": []})";
  };
  // per joins sub and prop on k2: two joins of its own.
  const std::string per =
      R"({"name_": "per_tree", "join_keys_used_": ["k2", "k2"],
        "other_join_keys_used_": ["k2", "k2"], "time_stamps_used_": ["", ""],
        "other_time_stamps_used_": ["", ""],
        "upper_time_stamps_used_": ["", ""],
        "allow_lagged_targets_": [false, false], "horizon_": [0.0, 0.0],
        "memory_": [0.0, 0.0],
        "relationship_": ["many-to-many", "propositionalization"],
        "joined_tables_": [)" +
      leaf("sub_tree") + ", " + leaf("prop_tree") + "]}";
  const auto model = one_join("pop_tree", "id", "ts", "many-to-many", per);
  const auto pipeline = R"({"type_": "Pipeline", "name_": "trees",
      "include_categorical_": false, "data_model_": )" +
                        model + R"(,
      "peripheral_": [{"name_": "per_tree"}, {"name_": "sub_tree"},
        {"name_": "prop_tree"}],
      "feature_learners_": [)" +
                        tree_learner_json(GetParam().learner) + R"(],
      "feature_selectors_": [], "predictors_": [{"type_": "LinearRegression",
        "learning_rate_": 0.9, "reg_lambda_": 0.0}],
      "share_selected_features_": 0.0, "tags_": []})";
  // Defines the pipeline under the name "trees", which the fit and transform() below refer to.
  ASSERT_EQ(request(engine_->port(), *parse_object(pipeline)), "Success!");
  // Has the same order as "peripheral_" in the pipeline and serves both the fit and transform().
  const std::vector<std::string> peripherals = {"per_tree", "sub_tree",
                                                "prop_tree"};
  const auto fitted = request_all(
      engine_->port(),
      *views(make_cmd("Pipeline.fit", "trees"), "pop_tree", peripherals));
  // back() on an empty vector is undefined, so this check has to come first. The outcome is
  // expected in the last message.
  ASSERT_FALSE(fitted.empty());
  ASSERT_EQ(fitted.back(), "Trained pipeline.") << fitted.back();
  const auto features = transform("pop_tree", peripherals, "trees");
  // The features are stored by row: 24 rows, and in each of them the six features asked for in
  // tree_learner_json().
  ASSERT_EQ(features.size(), data.population_.front().values_.size());
  ASSERT_EQ(features.front().size(), 6u);

  compare(features, "trees", "", tables, "", 1e-9);
  // Assigning sql_mode replaces the whole list of modes, so NO_BACKSLASH_ESCAPES is off in this
  // second run and the server reads backslashes as escapes. The data hold "back\slash" and "o'k\",
  // whose literals are sensitive to that.
  if (!pg()) {
    // The test server does not read a backslash in a literal as an escape;
    // the script must not depend on that.
    compare(features, "trees", "",
            "SET SESSION sql_mode = 'STRICT_TRANS_TABLES';\n" + tables, "",
            1e-9);
  }
  // Conditions on categories that differ only in letter case and on words;
  // the sub-ensembles and the KiteSpan features of prop.
  const auto has_list_with_a = [&] {
    // Looks at each "IN ( " in turn; the search resumes at pos + 1, or it would find the same
    // place for ever.
    for (auto pos = script_.find("IN ( "); pos != std::string::npos;
         pos = script_.find("IN ( ", pos + 1)) {
      // On a last line without a line break this is npos; the length then becomes very large and
      // substr() cuts it at the end of the script.
      const auto line_end = script_.find('\n', pos);
      // The quotes are part of the search, so 'a' and longer categories that contain an A do not
      // match.
      if (script_.substr(pos, line_end - pos).find("'A'") !=
          std::string::npos) {
        return true;
      }
    }
    return false;
  };
  // These checks use EXPECT, so one run reports each missing construct, together with the script.
  EXPECT_TRUE(has_list_with_a()) << script_;
  EXPECT_NE(script_.find(" LIKE "), std::string::npos) << script_;
  EXPECT_NE(script_.find("FEATURES_1_1"), std::string::npos) << script_;
  EXPECT_NE(script_.find("_PROPOSITIONALIZATION"), std::string::npos)
      << script_;
}

INSTANTIATE_TEST_SUITE_P(Servers, TreeLearnersPipelineServerSQL,
                         ::testing::Values(TreeCase{"postgres", "Dravik"},
                                           TreeCase{"postgres", "Vesko"},
                                           TreeCase{"postgres", "Quillan"},
                                           TreeCase{"mysql", "Dravik"},
                                           TreeCase{"mysql", "Vesko"},
                                           TreeCase{"mysql", "Quillan"}),
                         [](const auto& _info) {
                           // The name may hold only letters, digits and underscores and must be
                           // unique, which learner plus dialect is: "Dravik_postgres", for
                           // example.
                           return _info.param.learner + "_" +
                                  _info.param.dialect;
                         });

}  // namespace
