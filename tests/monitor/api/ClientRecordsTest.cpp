// Tests of client records: commands are written in field order; abs embeds the
// column; column parse.

#include <gtest/gtest.h>

#include <cstdio>
#include <Poco/JSON/Parser.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "monitor/api/Columns.hpp"
#include "monitor/api/commands/Records.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/engine/Plots.hpp"
#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/pipeline/Names.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/pipeline/Dialect.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/api/Preprocessors.hpp"

namespace {

namespace api = monitor::api;
namespace json = monitor::api::commands::json;
using json::Var;

std::string text(const api::commands::Command& _cmd) {
  return api::commands::command_text(_cmd);
}

std::string text(const json::ObjectPtr& _obj) {
  return json::stringify(Var(_obj));
}

template <class F>
std::string error_of(const F& _f) {
  try {
    _f();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  return "no error";
}

TEST(ClientRecords, CommandsAreWrittenInFieldOrder) {
  auto col = api::columns::new_float_column("POPULATION", "column_01",
                                            "numerical", "", 1708);
  EXPECT_EQ(
      text(col.cmd()),
      R"({"df_name_":"POPULATION","name_":"column_01","role_":"numerical","type_":"FloatColumn","unit_":""})");

  api::commands::Delete del;
  del.name_ = "x";
  del.mem_only_ = true;
  del.type_ = "DataFrame.delete";
  EXPECT_EQ(text(del),
            R"({"name_":"x","mem_only_":true,"type_":"DataFrame.delete"})");

  api::commands::ToSQL sql;
  EXPECT_NE(text(sql).find(R"("subfeatures_":true)"), std::string::npos);

  api::commands::FromJSON fj;
  fj.name_ = "t";
  fj.numerical_ = {"a"};
  EXPECT_EQ(
      text(fj),
      R"({"append_":false,"categorical_":[],"join_keys_":[],"name_":"t","numerical_":["a"],"targets_":[],"text_":[],"time_formats_":null,"time_stamps_":[],"type_":"DataFrame.from_json"})");

  api::commands::FitPipeline fit;
  fit.name_ = "p";
  EXPECT_EQ(text(fit).find("validation_df_"), std::string::npos);
  EXPECT_EQ(text(api::commands::BasicCommand("", "is_alive")),
            R"({"name_":"","type_":"is_alive"})");
}

TEST(ClientRecords, AbsEmbedsTheColumn) {
  const auto col =
      api::columns::new_float_column("POPULATION", "a", "numerical", "", 1);
  EXPECT_EQ(
      text(col.abs().cmd()),
      R"({"operand1_":{"df_name_":"POPULATION","name_":"a","role_":"numerical","type_":"FloatColumn","unit_":""},"operator_":"abs","type_":"FloatColumnView"})");
  const auto agg = col.avg();
  EXPECT_EQ(text(agg.cmd()).substr(0, 31),
            R"({"as_":"new_column","col_":{"df)");
  const auto s =
      api::columns::new_string_column("POPULATION", "c", "categorical", "", 1);
  EXPECT_EQ(s.count().cmd().type_, "count_categorical");
  EXPECT_EQ(col.count().cmd().type_, "count");
  EXPECT_EQ(s.count_distinct().cmd().type_, "count_distinct");
}

TEST(ClientRecords, ColumnParse) {
  const auto col = api::columns::parse(
      json::parse(R"({"type_":"FloatColumn","name_":"x","df_name_":"d"})"), 9);
  EXPECT_EQ(col->type(), "FloatColumn");
  EXPECT_EQ(col->port(), 9);
  EXPECT_EQ(dynamic_cast<api::columns::FloatColumn&>(*col).name(), "x");
  EXPECT_EQ(error_of([] {
              api::columns::parse(json::parse(R"({"type_":"IntColumn"})"), 1);
            }),
            "Column of type 'IntColumn' not known!");
  EXPECT_EQ(error_of([] { api::columns::parse(json::parse(R"({"a":1})"), 1); }),
            "Field named 'type_' does not exists in column");
  EXPECT_EQ(
      error_of([] { api::columns::parse(json::parse(R"({"type_":1})"), 1); }),
      "'type_' must be a string");
  // A view without operands changed never.
  const api::columns::FloatColumnView empty(api::commands::ColumnView(), 1);
  EXPECT_EQ(empty.last_change(), "");
}

TEST(ClientRecords, DataFrameHandles) {
  api::data::Roles roles;
  roles.numerical = {"a"};
  roles.target = {"a"};
  EXPECT_EQ(error_of([&] { api::data::new_data_frame("t", roles); }),
            "Duplicate column: 'a'.");

  const auto none = api::data::new_data_frame("t", api::data::Roles());
  EXPECT_EQ(
      text(none.record()),
      R"({"categorical_":[],"join_keys_":[],"last_change_":"","name_":"t","numerical_":[],"targets_":[],"text_":[],"time_stamps_":[],"type_":"DataFrame","unused_floats_":[],"unused_strings_":[]})");
  EXPECT_EQ(json::stringify(none.cmd()),
            R"({"name_":"t","type_":"DataFrame"})");

  api::data::Roles cat;
  cat.categorical = {"x"};
  auto df = api::data::new_data_frame("t", cat);
  EXPECT_EQ(error_of([&] { df.float_col("x"); }),
            "No numerical, target, time stamp or unused float column named "
            "'x'. Maybe you should try DataFrame.StringCol(...) instead.");
  EXPECT_EQ(df.string_col("x").name(), "x");
  EXPECT_EQ(error_of([&] { df.string_col("y"); }),
            "No categorical column or join key named 'y'. Maybe you should "
            "try DataFrame.Col(...) instead.");
  df.port(4321);
  EXPECT_EQ(df.string_col("x").port(), 4321);

  const auto parsed =
      api::data::parse(json::parse(R"({"name_":"t","type_":"DataFrame"})"), 7);
  EXPECT_EQ(parsed->name(), "t");
  EXPECT_EQ(error_of([] {
              api::data::parse(json::parse(R"({"type_":"Table"})"), 1);
            }),
            "Data container of type 'Table' not known");
  EXPECT_EQ(error_of([] { api::data::parse(json::parse(R"({})"), 1); }),
            "Field named 'type_' does not exists in the command");
}

TEST(ClientRecords, RawDataReading) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a,b\n1,2\n3\n", "Error in line 2: wrong number of fields"},
      {"a,b\n1,\"2\n", "Error in line 1: extraneous or missing \""},
      {"a,b\n1,2\"x\n", "Error in line 1: bare \""},
      {"", "Error reading the header: the file is empty"}};
  for (const auto& c : cases) {
    api::data::RawData raw;
    const auto err = error_of([&] { raw.read_text(c.text); });
    EXPECT_EQ(err.substr(0, c.error.size()), c.error) << c.text;
  }
  api::data::RawData raw;
  raw.read_text("n,s,y\r\n\"1,5\",\"a \"\"q\"\"\",2\r\nabc,é,3\r\n,,4");
  ASSERT_EQ(raw.records.size(), 3U);
  EXPECT_EQ(raw.records[0][1], "a \"q\"");
  api::data::Roles roles;
  roles.numerical = {"n"};
  roles.text = {"s"};
  roles.target = {"y"};
  const auto df = api::data::new_data_frame("t", roles);
  // The empty field of a text column is missing, as the engine's CSV
  // reader reads it.
  EXPECT_EQ(df.raw_data_to_json(raw),
            R"({"n":[null,null,null],"y":[2,3,4],"s":["a \"q\"","é",null]})");
  raw.records[1][2] = "x";
  EXPECT_NE(error_of([&] { df.raw_data_to_json(raw); }).find("'x'"),
            std::string::npos);
  EXPECT_NE(error_of([] { api::data::RawData().read("/nonexistent/x.csv"); }),
            "no error");
}

/// The engine's record table of _type, as records.json (written from the
/// tables) holds it: key -> its entry.
std::map<std::string, Poco::JSON::Object::Ptr> record_table(
    const std::string& _type) {
  std::ifstream in(std::string(KELTO_SOURCE_DIR) +
                   "/python/kelto/records.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto all = Poco::JSON::Parser()
                       .parse(text.str())
                       .extract<Poco::JSON::Object::Ptr>()
                       ->getArray("records");
  std::map<std::string, Poco::JSON::Object::Ptr> keys;
  for (std::size_t i = 0; i < all->size(); ++i) {
    const auto table = all->getObject(static_cast<unsigned>(i));
    if (table->getValue<std::string>("type") != _type) {
      continue;
    }
    const auto arr = table->getArray("keys");
    for (std::size_t k = 0; k < arr->size(); ++k) {
      const auto key = arr->getObject(static_cast<unsigned>(k));
      keys[key->getValue<std::string>("key")] = key;
    }
  }
  return keys;
}

// The monitor's records start from the engine's record defaults, key for
// key: the tuning routines and the built-in tests build on them.
TEST(ClientRecords, LearnerAndPredictorDefaultsAreTheRecordTables) {
  const std::vector<std::pair<std::string, json::ObjectPtr>> records = {
      {"KiteSpan", api::featurelearning::new_kite_span().to_json()},
      {"Quillan", api::featurelearning::new_quillan().to_json()},
      {"Dravik", api::featurelearning::new_dravik().to_json()},
      {"Vesko", api::featurelearning::new_vesko().to_json()},
      {"LinearRegression", api::predictors::new_linear_regression().to_json()},
      {"LogisticRegression",
       api::predictors::new_logistic_regression().to_json()},
      {"XGBoostClassifier",
       api::predictors::new_xgboost_classifier().to_json()},
      {"XGBoostRegressor", api::predictors::new_xgboost_regressor().to_json()},
  };
  for (const auto& [type, obj] : records) {
    const auto table = record_table(type);
    ASSERT_FALSE(table.empty()) << type;
    EXPECT_EQ(obj->getValue<std::string>("type_"), type);
    for (const auto& [key, value] : *obj) {
      if (key == "type_") {
        continue;
      }
      const auto it = table.find(key);
      ASSERT_NE(it, table.end()) << type << " " << key;
      if (key == "propositionalization_") {
        EXPECT_EQ(text(value.extract<json::ObjectPtr>()),
                  text(api::featurelearning::new_kite_span().to_json()))
            << type;
        continue;
      }
      ASSERT_TRUE(it->second->has("default")) << type << " " << key;
      EXPECT_EQ(json::stringify(value),
                json::stringify(it->second->get("default")))
          << type << " " << key;
    }
  }
  // The ones the Python client starts elsewhere from.
  EXPECT_EQ(api::featurelearning::new_quillan().min_num_samples_, 1);
  EXPECT_EQ(api::featurelearning::new_quillan().share_aggregations_, 0.0);
  EXPECT_EQ(api::featurelearning::new_dravik().reg_lambda_, 0.0);
}

TEST(ClientRecords, ParsersPickByType) {
  const auto q = api::featurelearning::parse(
      json::parse(R"({"type_":"Quillan","aggregation_":null})"));
  EXPECT_NE(text(q->to_json()).find(R"("aggregation_":[],)"),
            std::string::npos);
  const auto d = api::featurelearning::parse(
      json::parse(R"({"type_":"Dravik","propositionalization_":null})"));
  EXPECT_EQ(text(d->to_json()).find("propositionalization_"),
            std::string::npos);
  const auto x =
      api::predictors::parse(json::parse(R"({"type_":"XGBoostRegressor"})"));
  EXPECT_NE(text(x->to_json()).find(R"("n_estimators_":0)"), std::string::npos);
  EXPECT_NE(text(x->to_json()).find(R"("booster_":"")"), std::string::npos);

  struct Case {
    std::string value;
    int parser;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"type_":"quillan"})", 0,
       "Feature learning algorithm of type 'quillan' not known!"},
      {R"({"type_":3})", 0, "'type_' must be a string"},
      {R"({"type_":"Foo"})", 1,
       "Feature learning algorithm of type 'Foo' not known!"},
      {R"({"type_":3})", 1, "'type_' must be a string!"},
      {R"({})", 1,
       "Field named 'type_' does not exists in feature learning algorithm!"},
      {R"({"type_":"Foo"})", 2, "Preprocessor of type 'Foo' not known!"},
      {R"({})", 2, "Field named 'type_' does not exists in the preprocessor!"},
      {R"({"type_":"Substring","begin_":-1})", 2, "begin_"}};
  for (const auto& c : cases) {
    const auto v = json::parse(c.value);
    const auto err = error_of([&] {
      if (c.parser == 0) api::featurelearning::parse(v);
      if (c.parser == 1) api::predictors::parse(v);
      if (c.parser == 2) api::preprocessors::parse(v);
    });
    EXPECT_NE(err.find(c.error), std::string::npos) << c.value << ": " << err;
  }
  const auto m =
      api::preprocessors::parse(json::parse(R"({"type_":"Mapping"})"));
  EXPECT_EQ(
      text(m->to_json()),
      R"({"aggregation_":[],"min_freq_":0,"multithreading_":false,"type_":"Mapping"})");
  EXPECT_EQ(api::featurelearning::kitespan::ALL.size(), 42U);
  EXPECT_EQ(api::featurelearning::kitespan::DEFAULT.size(), 13U);
  EXPECT_EQ(api::featurelearning::kitespan::DEFAULT.to_string().substr(0, 30),
            "AVG, COUNT, COUNT DISTINCT, CO");
  EXPECT_EQ(api::pipeline::dialect::ALL.size(), 7U);
}

TEST(ClientRecords, PlaceholderJoins) {
  using api::pipeline::Placeholder;
  Placeholder a("A");
  Placeholder b("B");
  Placeholder c("C");
  const std::string circular =
      "You can only join placeholders that have been created after this "
      "placeholder. This is to prevent circular dependencies.";
  EXPECT_EQ(error_of([&] {
              a.join(a, "k", "k", "", "", "", 0, 0, false, "many-to-many");
            }),
            circular);
  EXPECT_EQ(error_of([&] {
              b.join(a, "k", "k", "", "", "", 0, 0, false, "many-to-many");
            }),
            circular);
  EXPECT_NE(error_of([&] {
              a.join(b, "k", "k", "", "", "", 0.0, 0, true, "many-to-many");
            }).find("horizon must be greater than 0.0"),
            std::string::npos);
  a.join(b, "k", "k", "", "", "", 0.1, 0, true, "many-to-many");
  b.join(c, "k", "k", "", "", "", 0, 0, false, "many-to-many");
  const auto rec = a.record();
  ASSERT_EQ(rec.joined_tables_.size(), 1U);
  ASSERT_EQ(rec.joined_tables_[0].joined_tables_.size(), 1U);
  EXPECT_EQ(rec.joined_tables_[0].joined_tables_[0].name_, "C");
}

TEST(ClientRecords, RandomNames) {
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    const auto t = api::pipeline::generate_random_name();
    EXPECT_EQ(t.size(), 20U);
    EXPECT_EQ(t.substr(0, 5), "temp-");
    names.insert(api::pipeline::make_name());
  }
  EXPECT_GT(names.size(), 195U);
  EXPECT_EQ(api::pipeline::make_name().size(), 6U);
}

TEST(ClientRecords, PortsAreCheckedBeforeAnyConnection) {
  EXPECT_EQ(error_of([] {
              api::engine::calc_column_plots("a", "numerical", "d", 10, "", "",
                                             {1, 2});
            }),
            "You cannot pass more than one port.");
  EXPECT_EQ(error_of([] {
              api::pipeline::list({1, 2});
            }),
            "You cannot pass more than one port.");
}

TEST(ClientRecords, PipelineEqualsAndString) {
  const api::pipeline::Placeholder pop("POP");
  auto p = api::pipeline::new_pipeline(pop, {});
  p.add_feature_learner(api::featurelearning::new_kite_span());
  auto q = api::pipeline::from_command(p.cmd());
  EXPECT_TRUE(p.equals(q));
  q.tags({"x"});
  EXPECT_FALSE(p.equals(q));
  EXPECT_NE(p.to_string().find("\n    \"data_model_\""), std::string::npos);
  EXPECT_EQ(text(p.cmd()).substr(0, 40),
            R"({"data_model_":{"allow_lagged_targets_":)");
}

}  // namespace

namespace {

std::vector<std::string> keys_of(const json::ObjectPtr& _obj) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : *_obj) keys.push_back(key);
  return keys;
}

TEST(ClientRecords, EveryRecordListsItsKeysInOrder) {
  const std::vector<std::string> quillan = {"aggregation_",
                                            "allow_sets_",
                                            "delta_t_",
                                            "grid_factor_",
                                            "include_categorical_",
                                            "loss_function_",
                                            "max_length_",
                                            "min_df_",
                                            "min_num_samples_",
                                            "num_features_",
                                            "num_subfeatures_",
                                            "num_threads_",
                                            "propositionalization_",
                                            "regularization_",
                                            "round_robin_",
                                            "sampling_factor_",
                                            "seed_",
                                            "share_aggregations_",
                                            "share_conditions_",
                                            "share_selected_features_",
                                            "shrinkage_",
                                            "silent_",
                                            "type_",
                                            "vocab_size_"};
  EXPECT_EQ(keys_of(api::featurelearning::new_quillan().to_json()), quillan);
  std::vector<std::string> tree = {"allow_null_weights_",
                                   "delta_t_",
                                   "gamma_",
                                   "include_categorical_",
                                   "loss_function_",
                                   "max_depth_",
                                   "min_df_",
                                   "min_num_samples_",
                                   "num_features_",
                                   "num_subfeatures_",
                                   "num_threads_",
                                   "propositionalization_",
                                   "reg_lambda_",
                                   "sampling_factor_",
                                   "seed_",
                                   "share_selected_features_",
                                   "shrinkage_",
                                   "silent_",
                                   "type_",
                                   "vocab_size_"};
  EXPECT_EQ(keys_of(api::featurelearning::new_dravik().to_json()), tree);
  tree[0] = "allow_avg_";
  std::erase(tree, "include_categorical_");
  std::erase(tree, "share_selected_features_");
  EXPECT_EQ(keys_of(api::featurelearning::new_vesko().to_json()), tree);
  const auto d = text(api::featurelearning::new_dravik().to_json());
  EXPECT_NE(d.find(R"("num_features_":100,"num_subfeatures_":100)"),
            std::string::npos);
  EXPECT_NE(d.find(R"("shrinkage_":0.1,"silent_":true,"type_":"Dravik")"),
            std::string::npos);
  EXPECT_EQ(
      text(api::predictors::new_logistic_regression().to_json()),
      R"({"learning_rate_":0.9,"reg_lambda_":0.0000000001,"type_":"LogisticRegression"})");
  const auto c = text(api::predictors::new_xgboost_classifier().to_json());
  EXPECT_NE(c.find(R"("objective_":"binary:logistic")"), std::string::npos);
  EXPECT_NE(c.find(R"("type_":"XGBoostClassifier")"), std::string::npos);
  // A propositionalization is read over the KiteSpan defaults.
  const auto v = api::featurelearning::parse(json::parse(
      R"({"type_":"Vesko","propositionalization_":{"num_features_":7}})"));
  const auto vt = text(v->to_json());
  EXPECT_NE(
      vt.find(
          R"("propositionalization_":{"aggregation_":["AVG","COUNT","MAX","MIN","SUM"],"delta_t_":0,"loss_function_":"SquareLoss","max_lag_":0,"min_df_":30,"n_most_frequent_":0,"num_features_":7,)"),
      std::string::npos)
      << vt;
  EXPECT_EQ(
      keys_of(api::preprocessors::new_preprocessor("Substring")->to_json()),
      (std::vector<std::string>{"begin_", "length_", "type_", "unit_"}));
  EXPECT_EQ(api::preprocessors::known_types().size(), 7U);
}

}  // namespace
