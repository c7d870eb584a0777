// The monitor's reading of the records that an engine posts to it.
#ifndef MONITOR_API_STRUCTS_HPP_
#define MONITOR_API_STRUCTS_HPP_

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/api/commands/Commands.hpp"

/// The monitor's reading of the records that an engine posts to it.
namespace monitor::api::structs {

using api::commands::json::ObjectPtr;
using api::commands::json::Var;

// Summary holds this type both by value and in a vector, so the definition has to come before
// Summary, where the complete type is needed.
struct IntSummary {
  std::vector<double> share_nan_;
  ObjectPtr to_json() const;
  static IntSummary from_json(const Poco::JSON::Object& _obj);
};

struct FloatSummary {
  std::vector<double> max_;
  std::vector<double> mean_;
  std::vector<double> min_;
  std::vector<double> share_nan_;
  ObjectPtr to_json() const;
  static FloatSummary from_json(const Poco::JSON::Object& _obj);
};

// join_keys_ and time_stamps_ are lists with a whole record per entry, whereas the other four
// members are one record whose vectors hold the values. The two layouts are indexed differently:
// join_keys_[i].share_nan_[j] against categorical_.share_nan_[j].
struct Summary {
  IntSummary categorical_;
  FloatSummary discrete_;
  std::vector<IntSummary> join_keys_;
  FloatSummary numerical_;
  FloatSummary targets_;
  std::vector<FloatSummary> time_stamps_;
  ObjectPtr to_json() const;
  static Summary from_json(const Poco::JSON::Object& _obj);
};

/// The body of the engine's `postdataframe` notice.
struct DataFrame {
  std::vector<std::string> categorical_;
  std::vector<std::string> categorical_units_;
  std::vector<std::string> join_keys_;
  std::string name_;
  // The initialisers on the scalar members matter because from_json begins with a plain local
  // variable; without them the numbers would be indeterminate until assigned.
  std::int32_t num_categorical_ = 0;
  std::int32_t num_join_keys_ = 0;
  std::int32_t num_numerical_ = 0;
  // A 32-bit signed count ends at 2,147,483,647 rows; num_features_ in Pipeline is 64-bit, so the
  // two should not be assumed to share a range.
  std::int32_t num_rows_ = 0;
  std::int32_t num_targets_ = 0;
  std::int32_t num_text_ = 0;
  std::int32_t num_time_stamps_ = 0;
  std::int32_t num_unused_floats_ = 0;
  std::int32_t num_unused_strings_ = 0;
  std::vector<std::string> numerical_;
  std::vector<std::string> numerical_units_;
  bool saved_ = false;
  double size_ = 0.0;
  api::structs::Summary summary_;
  std::vector<std::string> targets_;
  std::vector<std::string> text_;
  std::vector<std::string> text_units_;
  std::vector<std::string> time_stamps_;
  std::vector<std::string> time_stamp_units_;
  std::vector<std::string> unused_floats_;
  std::vector<std::string> unused_strings_;

  ObjectPtr to_json() const;
  static DataFrame from_json(const Poco::JSON::Object& _obj);
};

struct ColumnDescription {
  std::string marker_;
  std::string name_;
  std::string table_;
  ObjectPtr to_json() const;
  static ColumnDescription from_json(const Poco::JSON::Object& _obj);
};

/// One scoring run.
struct ScoreHistory {
  // The metrics are vectors, so one run can carry several values for each; an empty vector is
  // possible and must be checked before taking the first element.
  std::vector<double> accuracy_;
  std::vector<double> auc_;
  std::vector<double> cross_entropy_;
  std::string date_time_;
  std::vector<double> mae_;
  std::vector<double> rmse_;
  std::vector<double> rsquared_;
  std::string set_used_;
  ObjectPtr to_json() const;
  static ScoreHistory from_json(const Poco::JSON::Object& _obj);
};

struct Scores {
  std::vector<double> accuracy_;
  std::vector<std::vector<double>> accuracy_curves_;
  std::vector<double> auc_;
  // This is the only member nested three levels deep, so reaching a number takes three indices,
  // each with its own bound.
  std::vector<std::vector<std::vector<double>>> average_targets_;
  std::vector<ColumnDescription> column_descriptions_;
  std::vector<std::vector<double>> column_importances_;
  std::vector<double> cross_entropy_;
  std::vector<std::vector<double>> feature_correlations_;
  // The innermost values are 64-bit integers, unlike the other nested vectors here, which hold
  // doubles. Dividing one by another truncates unless converted first: 1 / 4 gives 0, not 0.25.
  std::vector<std::vector<std::int64_t>> feature_densities_;
  std::vector<std::vector<double>> feature_importances_;
  std::vector<std::string> feature_names_;
  std::vector<std::vector<double>> fpr_;
  std::vector<ScoreHistory> history_;
  std::vector<std::vector<double>> labels_;
  std::vector<std::vector<double>> lift_;
  std::vector<double> mae_;
  std::vector<std::vector<double>> precision_;
  std::vector<std::vector<double>> proportion_;
  std::vector<double> prediction_min_;
  std::vector<double> prediction_step_size_;
  std::vector<double> rmse_;
  std::string set_used_;
  std::vector<std::vector<double>> tpr_;
  std::vector<double> rsquared_;
  ObjectPtr to_json() const;
  static Scores from_json(const Poco::JSON::Object& _obj);
};

/// The body of the engine's `postpipeline` notice.
struct Pipeline {
  bool allow_http_ = false;
  std::string creation_time_;
  api::commands::Placeholder data_model_;
  // Kept as JSON objects rather than typed structs, so differing kinds of entry fit in one list
  // and their keys are checked only where they are used.
  std::vector<ObjectPtr> feature_learners_;
  std::vector<ObjectPtr> feature_selectors_;
  std::string name_;
  std::int64_t num_features_ = 0;
  std::vector<std::string> peripheral_;
  std::vector<api::commands::Schema> peripheral_schema_;
  api::commands::Schema population_schema_;
  std::vector<ObjectPtr> predictors_;
  std::vector<ObjectPtr> preprocessors_;
  api::structs::Scores scores_;
  std::vector<std::string> tags_;
  std::vector<std::string> targets_;

  ObjectPtr to_json() const;
  static Pipeline from_json(const Poco::JSON::Object& _obj);
};

/// The body of the engine's `posthyperopt` notice: the search, and whether
/// its last launch was cancelled (then its evaluations are those made
/// until the cancel).
struct Hyperopt {
  // The qualification is required: inside this struct the bare name Hyperopt means the struct
  // itself, which cannot hold a member of its own type.
  api::commands::Hyperopt cmd_;
  bool cancelled_ = false;
  ObjectPtr to_json() const;
  static Hyperopt from_json(const Poco::JSON::Object& _obj);
};

/// The body of the deployed-pipeline endpoints.
struct Request {
  // Each entry is a generic value, so entries may differ in shape; population_ is a single such
  // value rather than a list.
  std::vector<Var> peripheral_;
  Var population_;
  std::vector<std::string> time_formats_;
  ObjectPtr to_json() const;
  static Request from_json(const Poco::JSON::Object& _obj);
};

}  // namespace monitor::api::structs

#endif  // MONITOR_API_STRUCTS_HPP_
