// Writes the pipeline page's rows of every learner, predictor and
// preprocessor record below, and the record the monitor sends on for each
// (its copy of the part, as a pipeline it copies holds it), into the folder
// named by KELTO_PAGE_DUMP: two builds' folders compared with diff show
// whether a change of the monitor's records changed what it shows or sends.
// Without the variable the same data is made and only checked to be there.

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/api/Preprocessors.hpp"
#include "monitor/data/pipelineview/PipelineView.hpp"
#include "monitor/data/PageProject.hpp"

namespace {

namespace data = monitor::data;
namespace structs = monitor::api::structs;
namespace pv = monitor::data::pipelineview;
namespace json = monitor::api::commands::json;

// Defaults, every key set (some by another letter case), nulls, state keys
// of a stored record, and records the monitor cannot read.
const std::vector<const char*> LEARNERS = {
    R"({"type_":"KiteSpan"})",
    R"({"type_":"KiteSpan","aggregation_":["AVG","SUM","COUNT DISTINCT"],"delta_t_":3600.5,"loss_function_":"CrossEntropyLoss","max_lag_":7,"min_df_":12,"n_most_frequent_":3,"num_features_":40,"num_threads_":2,"sampling_factor_":0.25,"silent_":false,"vocab_size_":800})",
    R"({"type_":"KiteSpan","aggregation_":null,"delta_t_":-1,"Num_Features_":9})",
    R"({"type_":"KiteSpan","num_features_":"many"})",
    R"({"type_":"Quillan"})",
    R"({"type_":"Quillan","aggregation_":["MAX","Q25"],"allow_sets_":false,"delta_t_":86400,"grid_factor_":2.5,"include_categorical_":false,"loss_function_":"CrossEntropyLoss","max_length_":6,"min_df_":5,"min_num_samples_":50,"num_features_":30,"num_subfeatures_":8,"num_threads_":4,"propositionalization_":{"type_":"KiteSpan","num_features_":15,"aggregation_":null},"regularization_":0.125,"round_robin_":true,"sampling_factor_":0.5,"seed_":4294967295,"share_aggregations_":0.3,"share_conditions_":0.75,"share_selected_features_":0.5,"shrinkage_":0.2,"silent_":false,"vocab_size_":100})",
    R"({"type_":"Quillan","propositionalization_":null,"aggregation_":null})",
    R"({"type_":"Dravik"})",
    R"({"type_":"Dravik","allow_null_weights_":true,"delta_t_":100000,"gamma_":0.5,"include_categorical_":false,"loss_function_":"CrossEntropyLoss","max_depth_":5,"min_df_":3,"min_num_samples_":20,"num_features_":60,"num_subfeatures_":7,"num_threads_":1,"propositionalization_":{"type_":"KiteSpan"},"reg_lambda_":1.5,"sampling_factor_":0.0,"seed_":77,"share_selected_features_":0.4,"shrinkage_":0.3,"silent_":false,"vocab_size_":250})",
    R"({"type_":"Dravik","propositionalization_":null})",
    R"({"type_":"Vesko"})",
    R"({"type_":"Vesko","allow_avg_":false,"delta_t_":60,"gamma_":1,"loss_function_":"CrossEntropyLoss","max_depth_":2,"min_df_":4,"min_num_samples_":9,"num_features_":12,"num_subfeatures_":6,"num_threads_":3,"reg_lambda_":0.01,"sampling_factor_":2,"seed_":1,"shrinkage_":0.05,"silent_":false,"vocab_size_":10})",
    R"({"type_":7})",
    R"({"type_":"Unknown"})",
};

// The sixth record gives reg_lambda_ as a boolean where its neighbours give a number, the third
// sets n_estimators_ to null, and the last has no type_ key at all. Each record must still be a
// JSON object, because the test hands it to parse_object outside the try block in sent().
const std::vector<const char*> PREDICTORS = {
    R"({"type_":"XGBoostClassifier"})",
    R"({"type_":"XGBoostRegressor","booster_":"dart","colsample_bylevel_":0.9,"colsample_bytree_":0.8,"early_stopping_rounds_":20,"external_memory_":true,"gamma_":0.1,"learning_rate_":0.05,"max_delta_step_":1.5,"max_depth_":6,"min_child_weights_":2,"n_estimators_":500,"n_jobs_":4,"normalize_type_":"forest","num_parallel_tree_":2,"objective_":"reg:tweedie","one_drop_":true,"rate_drop_":0.1,"reg_alpha_":0.5,"reg_lambda_":2,"sample_type_":"weighted","silent_":false,"skip_drop_":0.2,"subsample_":0.7})",
    R"({"type_":"XGBoostPredictor","objective_":"binary:logitraw","n_estimators_":null})",
    R"({"type_":"LinearRegression"})",
    R"({"type_":"LogisticRegression","learning_rate_":0.5,"reg_lambda_":0.001})",
    R"({"type_":"LinearRegression","reg_lambda_":true})",
    R"({"no_type":1})",
};

// Pairs of records with the same type_ show a part with its keys left out beside one with keys
// set, null or an empty array. The position in this list is also the index under which the page
// rows are asked for, so the test has to push the records in this order.
const std::vector<const char*> PREPROCESSORS = {
    R"({"type_":"CategoryTrimmer"})",
    R"({"type_":"CategoryTrimmer","max_num_categories_":50,"min_freq_":5,"population_sets_":[]})",
    R"({"type_":"EmailDomain","cols_":[]})",
    R"({"type_":"Imputation","add_dummies_":true,"means_":[]})",
    R"({"type_":"Imputation"})",
    R"({"type_":"Mapping"})",
    R"({"type_":"Mapping","aggregation_":["AVG","Q5","VAR"],"min_freq_":3,"multithreading_":false,"prefix_":"m1_"})",
    R"({"type_":"Mapping","aggregation_":null,"min_freq_":null})",
    R"({"type_":"Seasonal","hour_":null})",
    R"({"type_":"Substring"})",
    R"({"type_":"Substring","begin_":2,"length_":4,"unit_":"zip code"})",
    R"({"type_":"TextFieldSplitter"})",
    R"({"type_":"Substring","length_":-1})",
};

// Joins the cells of a row with " | " and ends each row with a newline, so that diff can point to
// a single row. For example, {{"a", "b"}, {"c"}} becomes "a | b", then "c" on its own line. A row
// without cells still gives an empty line, while a table without rows gives an empty string.
std::string rows_text(const std::vector<std::vector<std::string>>& _rows) {
  std::string out;
  for (const auto& row : _rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      out += (i == 0 ? "" : " | ") + row[i];
    }
    out += "\n";
  }
  return out;
}

using Var = json::Var;

/// What the monitor sends on for a record, or the message it fails with.
template <class Parse>
std::string sent(const char* _record, Parse _parse) {
  // A failure is turned into text rather than passed on, so one unreadable record neither stops
  // the loop nor hides the records after it, and a changed message shows up in the diff as well.
  // Only exceptions derived from std::exception are caught here.
  try {
    // The text makes a full round trip: it is parsed to JSON, then to the typed record by _parse,
    // and written out again from that record. What is returned is therefore what the typed record
    // kept, not the input text.
    return json::stringify(Var(_parse(json::parse(_record))->to_json()));
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

using kelto::test::Project;

// Fills one pipeline with all the records first, then builds one block of text per record in
// memory, and touches the dump folder only at the end. An exception from one of the row functions
// thus ends the test before any file is written.
TEST(PageDump, HyperparameterRowsAndSentRecords) {
  Project p;
  // The operator[] creates the pipeline under the key "p", the same name that is passed to the row
  // functions below. The reference stays valid because a std::map does not move its elements.
  auto& pipe = (*p.vars_.pipelines_map_)["p"];
  pipe.name_ = "p";
  for (const auto* r : LEARNERS) {
    // The pipeline starts out empty and receives one entry per record, so entry i of
    // feature_learners_ belongs to LEARNERS[i]. Skipping a record here would put the wrong rows
    // under a heading further down.
    pipe.feature_learners_.push_back(json::parse_object(r));
  }
  for (const auto* r : PREDICTORS) {
    pipe.predictors_.push_back(json::parse_object(r));
  }
  for (const auto* r : PREPROCESSORS) {
    pipe.preprocessors_.push_back(json::parse_object(r));
  }
  std::map<std::string, std::string> files;
  for (std::size_t i = 0; i < LEARNERS.size(); ++i) {
    const auto ix = static_cast<std::int64_t>(i);
    // Each block holds the record's own text after "# ", its page rows, then the "sent: " line and
    // an empty line. The heading carries the text and not the index, so inserting a record in the
    // list adds one block to the diff and leaves the others as they were.
    files["learners.txt"] +=
        std::string("# ") + LEARNERS[i] + "\n" +
        rows_text(pv::new_feature_learner_hyperparameters("p", ix, p.vars_)) +
        "sent: " + sent(LEARNERS[i], monitor::api::featurelearning::parse) +
        "\n\n";
  }
  for (std::size_t i = 0; i < PREDICTORS.size(); ++i) {
    const auto ix = static_cast<std::int64_t>(i);
    files["predictors.txt"] +=
        std::string("# ") + PREDICTORS[i] + "\n" +
        rows_text(pv::new_predictor_hyperparameters("p", ix, p.vars_)) +
        "sent: " + sent(PREDICTORS[i], monitor::api::predictors::parse) +
        "\n\n";
  }
  for (std::size_t i = 0; i < PREPROCESSORS.size(); ++i) {
    const auto ix = static_cast<std::int64_t>(i);
    // The first use of the key creates an empty string and later passes append to it, so the
    // blocks stand in list order.
    files["preprocessors.txt"] +=
        std::string("# ") + PREPROCESSORS[i] + "\n" +
        rows_text(pv::new_preprocessor_hyperparameters("p", ix, p.vars_)) +
        "sent: " + sent(PREPROCESSORS[i], monitor::api::preprocessors::parse) +
        "\n\n";
  }
  namespace fl = monitor::api::featurelearning;
  namespace pr = monitor::api::predictors;
  // Generic because the factory functions below return different types. It takes the record
  // itself, while sent() reaches to_json() through the pointer-like result of a parse function.
  const auto text = [](const auto& _record) {
    return json::stringify(Var(_record.to_json())) + "\n";
  };
  // Writes the records as the factory functions make them, without any JSON input, so a changed
  // default shows here even if no record in the lists reveals it. The fixed order keeps the lines
  // of two dumps aligned.
  files["defaults.txt"] =
      text(fl::new_kite_span()) + text(fl::new_quillan()) +
      text(fl::new_dravik()) + text(fl::new_vesko()) +
      text(pr::new_linear_regression()) + text(pr::new_logistic_regression()) +
      text(pr::new_xgboost_classifier()) + text(pr::new_xgboost_regressor());
  for (const auto& [name, content] : files) {
    // EXPECT lets the loop and the dump go on after a failure, and the streamed name tells which
    // text was empty.
    EXPECT_FALSE(content.empty()) << name;
  }
  const char* folder = std::getenv("KELTO_PAGE_DUMP");
  // Leaving here still runs the destructor of p, which removes the temporary project.
  if (folder == nullptr) return;
  // Creates missing parent folders too and accepts a folder that already exists, so a dump can be
  // repeated into the same place.
  Poco::File(folder).createDirectories();
  for (const auto& [name, content] : files) {
    // Opening the stream this way replaces the content of an earlier dump. Binary mode keeps "\n"
    // as it is on every platform, so line endings cause no differences. The temporary stream is
    // flushed and closed at the end of the statement.
    std::ofstream(std::string(folder) + "/" + name, std::ios::binary)
        << content;
  }
}

}  // namespace
