// The monitor's reading of the records that an engine posts to it.
#include "monitor/api/Structs.hpp"

namespace monitor::api::structs {

namespace json = api::commands::json;
using json::get;
using json::put;

// The key repeats the member's name, trailing underscore included, and must stay spelled exactly
// as in from_json. The two literals are independent, so a rename on one side still compiles and
// leaves the reader asking for a key that the writer no longer produces.
ObjectPtr IntSummary::to_json() const {
  auto obj = json::new_object();
  put(*obj, "share_nan_", share_nan_);
  return obj;
}

// Starts from a default-constructed value and hands get the address of the member, so the member's
// type settles how the JSON value is converted. The other from_json functions here work the same
// way.
IntSummary IntSummary::from_json(const Poco::JSON::Object& _obj) {
  IntSummary s;
  get(_obj, "share_nan_", &s.share_nan_);
  return s;
}

// All four puts run whether or not the vectors are empty. A further statistic needs a member, a
// put here and a get in from_json; leaving out the put or the get still compiles, but the value is
// then lost in that direction.
ObjectPtr FloatSummary::to_json() const {
  auto obj = json::new_object();
  put(*obj, "max_", max_);
  put(*obj, "mean_", mean_);
  put(*obj, "min_", min_);
  put(*obj, "share_nan_", share_nan_);
  return obj;
}

// The four vectors are read independently of one another and their lengths are not compared here,
// so code that walks them by a common index has to check the sizes itself.
FloatSummary FloatSummary::from_json(const Poco::JSON::Object& _obj) {
  FloatSummary s;
  get(_obj, "max_", &s.max_);
  get(_obj, "mean_", &s.mean_);
  get(_obj, "min_", &s.min_);
  get(_obj, "share_nan_", &s.share_nan_);
  return s;
}

// The six members are records or lists of records rather than plain numbers, so these puts depend
// on json::put accepting the types declared in the header.
ObjectPtr Summary::to_json() const {
  auto obj = json::new_object();
  put(*obj, "categorical_", categorical_);
  put(*obj, "discrete_", discrete_);
  put(*obj, "join_keys_", join_keys_);
  put(*obj, "numerical_", numerical_);
  put(*obj, "targets_", targets_);
  put(*obj, "time_stamps_", time_stamps_);
  return obj;
}

// The member type fixes the shape expected under each key: a single record for "categorical_", a
// list of records for "join_keys_". Turning one into the other changes the exchanged format, not
// only the struct.
Summary Summary::from_json(const Poco::JSON::Object& _obj) {
  Summary s;
  get(_obj, "categorical_", &s.categorical_);
  get(_obj, "discrete_", &s.discrete_);
  get(_obj, "join_keys_", &s.join_keys_);
  get(_obj, "numerical_", &s.numerical_);
  get(_obj, "targets_", &s.targets_);
  get(_obj, "time_stamps_", &s.time_stamps_);
  return s;
}

// The num_ values are written as they stand in the members and are not computed from the vectors.
// With three names in numerical_ and num_numerical_ left at 0, the object would carry the three
// names and the count 0, so code that changes a list must also set its count.
ObjectPtr DataFrame::to_json() const {
  auto obj = json::new_object();
  put(*obj, "categorical_", categorical_);
  put(*obj, "categorical_units_", categorical_units_);
  put(*obj, "join_keys_", join_keys_);
  put(*obj, "name_", name_);
  put(*obj, "num_categorical_", num_categorical_);
  put(*obj, "num_join_keys_", num_join_keys_);
  put(*obj, "num_numerical_", num_numerical_);
  put(*obj, "num_rows_", num_rows_);
  put(*obj, "num_targets_", num_targets_);
  put(*obj, "num_text_", num_text_);
  put(*obj, "num_time_stamps_", num_time_stamps_);
  put(*obj, "num_unused_floats_", num_unused_floats_);
  put(*obj, "num_unused_strings_", num_unused_strings_);
  put(*obj, "numerical_", numerical_);
  put(*obj, "numerical_units_", numerical_units_);
  // This is the one key in the record that is not the member's name: saved_ travels as "Saved".
  // from_json uses the same literal, so aligning it with its neighbours would mean changing both
  // functions and every producer or consumer of the JSON.
  put(*obj, "Saved", saved_);
  put(*obj, "size_", size_);
  put(*obj, "summary_", summary_);
  put(*obj, "targets_", targets_);
  put(*obj, "text_", text_);
  put(*obj, "text_units_", text_units_);
  put(*obj, "time_stamps_", time_stamps_);
  put(*obj, "time_stamp_units_", time_stamp_units_);
  put(*obj, "unused_floats_", unused_floats_);
  put(*obj, "unused_strings_", unused_strings_);
  return obj;
}

// Before the first get, the counts and size_ are 0, saved_ is false and the strings and vectors
// are empty, through the member initialisers and default constructors.
DataFrame DataFrame::from_json(const Poco::JSON::Object& _obj) {
  DataFrame d;
  get(_obj, "categorical_", &d.categorical_);
  get(_obj, "categorical_units_", &d.categorical_units_);
  get(_obj, "join_keys_", &d.join_keys_);
  get(_obj, "name_", &d.name_);
  get(_obj, "num_categorical_", &d.num_categorical_);
  get(_obj, "num_join_keys_", &d.num_join_keys_);
  get(_obj, "num_numerical_", &d.num_numerical_);
  get(_obj, "num_rows_", &d.num_rows_);
  get(_obj, "num_targets_", &d.num_targets_);
  get(_obj, "num_text_", &d.num_text_);
  get(_obj, "num_time_stamps_", &d.num_time_stamps_);
  get(_obj, "num_unused_floats_", &d.num_unused_floats_);
  get(_obj, "num_unused_strings_", &d.num_unused_strings_);
  get(_obj, "numerical_", &d.numerical_);
  get(_obj, "numerical_units_", &d.numerical_units_);
  get(_obj, "Saved", &d.saved_);
  get(_obj, "size_", &d.size_);
  get(_obj, "summary_", &d.summary_);
  get(_obj, "targets_", &d.targets_);
  get(_obj, "text_", &d.text_);
  get(_obj, "text_units_", &d.text_units_);
  get(_obj, "time_stamps_", &d.time_stamps_);
  get(_obj, "time_stamp_units_", &d.time_stamp_units_);
  get(_obj, "unused_floats_", &d.unused_floats_);
  get(_obj, "unused_strings_", &d.unused_strings_);
  return d;
}

ObjectPtr ColumnDescription::to_json() const {
  auto obj = json::new_object();
  put(*obj, "marker_", marker_);
  put(*obj, "name_", name_);
  put(*obj, "table_", table_);
  return obj;
}

ColumnDescription ColumnDescription::from_json(const Poco::JSON::Object& _obj) {
  ColumnDescription c;
  get(_obj, "marker_", &c.marker_);
  get(_obj, "name_", &c.name_);
  get(_obj, "table_", &c.table_);
  return c;
}

// Seven of these eight keys, all but "date_time_", also occur in Scores::to_json. Renaming a
// metric for both records therefore means editing two writers and two readers.
ObjectPtr ScoreHistory::to_json() const {
  auto obj = json::new_object();
  put(*obj, "accuracy_", accuracy_);
  put(*obj, "auc_", auc_);
  put(*obj, "cross_entropy_", cross_entropy_);
  put(*obj, "date_time_", date_time_);
  put(*obj, "mae_", mae_);
  put(*obj, "rmse_", rmse_);
  put(*obj, "rsquared_", rsquared_);
  put(*obj, "set_used_", set_used_);
  return obj;
}

ScoreHistory ScoreHistory::from_json(const Poco::JSON::Object& _obj) {
  ScoreHistory h;
  get(_obj, "accuracy_", &h.accuracy_);
  get(_obj, "auc_", &h.auc_);
  get(_obj, "cross_entropy_", &h.cross_entropy_);
  get(_obj, "date_time_", &h.date_time_);
  get(_obj, "mae_", &h.mae_);
  get(_obj, "rmse_", &h.rmse_);
  get(_obj, "rsquared_", &h.rsquared_);
  get(_obj, "set_used_", &h.set_used_);
  return h;
}

// The same metric names occur at two levels of the result: "accuracy_" directly in this object,
// and again in the entries that ScoreHistory describes under "history_". A consumer has to know
// which level it is reading.
ObjectPtr Scores::to_json() const {
  auto obj = json::new_object();
  put(*obj, "accuracy_", accuracy_);
  put(*obj, "accuracy_curves_", accuracy_curves_);
  put(*obj, "auc_", auc_);
  put(*obj, "average_targets_", average_targets_);
  put(*obj, "column_descriptions_", column_descriptions_);
  put(*obj, "column_importances_", column_importances_);
  put(*obj, "cross_entropy_", cross_entropy_);
  put(*obj, "feature_correlations_", feature_correlations_);
  put(*obj, "feature_densities_", feature_densities_);
  put(*obj, "feature_importances_", feature_importances_);
  put(*obj, "feature_names_", feature_names_);
  put(*obj, "fpr_", fpr_);
  put(*obj, "history_", history_);
  put(*obj, "labels_", labels_);
  put(*obj, "lift_", lift_);
  put(*obj, "mae_", mae_);
  put(*obj, "precision_", precision_);
  put(*obj, "proportion_", proportion_);
  put(*obj, "prediction_min_", prediction_min_);
  put(*obj, "prediction_step_size_", prediction_step_size_);
  put(*obj, "rmse_", rmse_);
  put(*obj, "set_used_", set_used_);
  put(*obj, "tpr_", tpr_);
  put(*obj, "rsquared_", rsquared_);
  return obj;
}

// The gets follow the order of the puts in to_json, which lets the two lists be compared line by
// line when a key is added. The values are asked for by key, so the pairing rests on the spelling
// and not on the position.
Scores Scores::from_json(const Poco::JSON::Object& _obj) {
  Scores s;
  get(_obj, "accuracy_", &s.accuracy_);
  get(_obj, "accuracy_curves_", &s.accuracy_curves_);
  get(_obj, "auc_", &s.auc_);
  get(_obj, "average_targets_", &s.average_targets_);
  get(_obj, "column_descriptions_", &s.column_descriptions_);
  get(_obj, "column_importances_", &s.column_importances_);
  get(_obj, "cross_entropy_", &s.cross_entropy_);
  get(_obj, "feature_correlations_", &s.feature_correlations_);
  get(_obj, "feature_densities_", &s.feature_densities_);
  get(_obj, "feature_importances_", &s.feature_importances_);
  get(_obj, "feature_names_", &s.feature_names_);
  get(_obj, "fpr_", &s.fpr_);
  get(_obj, "history_", &s.history_);
  get(_obj, "labels_", &s.labels_);
  get(_obj, "lift_", &s.lift_);
  get(_obj, "mae_", &s.mae_);
  get(_obj, "precision_", &s.precision_);
  get(_obj, "proportion_", &s.proportion_);
  get(_obj, "prediction_min_", &s.prediction_min_);
  get(_obj, "prediction_step_size_", &s.prediction_step_size_);
  get(_obj, "rmse_", &s.rmse_);
  get(_obj, "set_used_", &s.set_used_);
  get(_obj, "tpr_", &s.tpr_);
  get(_obj, "rsquared_", &s.rsquared_);
  return s;
}

ObjectPtr Pipeline::to_json() const {
  auto obj = json::new_object();
  put(*obj, "allow_http_", allow_http_);
  put(*obj, "creation_time_", creation_time_);
  put(*obj, "data_model_", data_model_);
  // The entries are already JSON objects, as are those of feature_selectors_, predictors_ and
  // preprocessors_, so no typed record in this namespace describes their keys.
  put(*obj, "feature_learners_", feature_learners_);
  put(*obj, "feature_selectors_", feature_selectors_);
  put(*obj, "name_", name_);
  put(*obj, "num_features_", num_features_);
  put(*obj, "peripheral_", peripheral_);
  put(*obj, "peripheral_schema_", peripheral_schema_);
  put(*obj, "population_schema_", population_schema_);
  put(*obj, "predictors_", predictors_);
  put(*obj, "preprocessors_", preprocessors_);
  put(*obj, "scores_", scores_);
  put(*obj, "tags_", tags_);
  put(*obj, "targets_", targets_);
  return obj;
}

// The typed parts, such as scores_ and the schemas, are filled through their own member types,
// while the four ObjectPtr lists stay as JSON. A new key inside a learner or predictor thus needs
// no change here.
Pipeline Pipeline::from_json(const Poco::JSON::Object& _obj) {
  Pipeline p;
  get(_obj, "allow_http_", &p.allow_http_);
  get(_obj, "creation_time_", &p.creation_time_);
  get(_obj, "data_model_", &p.data_model_);
  get(_obj, "feature_learners_", &p.feature_learners_);
  get(_obj, "feature_selectors_", &p.feature_selectors_);
  get(_obj, "name_", &p.name_);
  get(_obj, "num_features_", &p.num_features_);
  get(_obj, "peripheral_", &p.peripheral_);
  get(_obj, "peripheral_schema_", &p.peripheral_schema_);
  get(_obj, "population_schema_", &p.population_schema_);
  get(_obj, "predictors_", &p.predictors_);
  get(_obj, "preprocessors_", &p.preprocessors_);
  get(_obj, "scores_", &p.scores_);
  get(_obj, "tags_", &p.tags_);
  get(_obj, "targets_", &p.targets_);
  return p;
}

ObjectPtr Hyperopt::to_json() const {
  auto obj = json::new_object();
  put(*obj, "cmd_", cmd_);
  // The key is written only when the flag is true: a cancelled search gives "cmd_" and
  // "cancelled_", any other gives "cmd_" alone. Consumers must therefore take a missing key as
  // false.
  if (cancelled_) put(*obj, "cancelled_", cancelled_);
  return obj;
}

// cancelled_ is already false when the gets run, which is the value that an absent key stands for
// in the output of to_json.
Hyperopt Hyperopt::from_json(const Poco::JSON::Object& _obj) {
  Hyperopt h;
  get(_obj, "cmd_", &h.cmd_);
  get(_obj, "cancelled_", &h.cancelled_);
  return h;
}

// Unlike the other records, this one uses keys without the trailing underscore, and time_formats_
// becomes the camel-case "timeFormats". Deriving the keys from the member names would break the
// format.
ObjectPtr Request::to_json() const {
  auto obj = json::new_object();
  put(*obj, "peripheral", peripheral_);
  put(*obj, "population", population_);
  put(*obj, "timeFormats", time_formats_);
  return obj;
}

// The two data members are taken over as generic JSON values, so their inner structure is not
// examined here; whoever uses the request has to interpret it.
Request Request::from_json(const Poco::JSON::Object& _obj) {
  Request r;
  get(_obj, "peripheral", &r.peripheral_);
  get(_obj, "population", &r.population_);
  get(_obj, "timeFormats", &r.time_formats_);
  return r;
}

}  // namespace monitor::api::structs
