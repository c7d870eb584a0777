#include "monitor/structs/Structs.hpp"

namespace monitor::structs {

namespace json = api::commands::json;
using json::get;
using json::put;

ObjectPtr IntSummary::to_json() const {
  auto obj = json::new_object();
  put(*obj, "share_nan_", ShareNan);
  return obj;
}

IntSummary IntSummary::from_json(const Poco::JSON::Object& obj) {
  IntSummary s;
  get(obj, "share_nan_", &s.ShareNan);
  return s;
}

ObjectPtr FloatSummary::to_json() const {
  auto obj = json::new_object();
  put(*obj, "max_", Max);
  put(*obj, "mean_", Mean);
  put(*obj, "min_", Min);
  put(*obj, "share_nan_", ShareNan);
  return obj;
}

FloatSummary FloatSummary::from_json(const Poco::JSON::Object& obj) {
  FloatSummary s;
  get(obj, "max_", &s.Max);
  get(obj, "mean_", &s.Mean);
  get(obj, "min_", &s.Min);
  get(obj, "share_nan_", &s.ShareNan);
  return s;
}

ObjectPtr Summary::to_json() const {
  auto obj = json::new_object();
  put(*obj, "categorical_", Categorical);
  put(*obj, "discrete_", Discrete);
  put(*obj, "join_keys_", JoinKeys);
  put(*obj, "numerical_", Numerical);
  put(*obj, "targets_", Targets);
  put(*obj, "time_stamps_", TimeStamps);
  return obj;
}

Summary Summary::from_json(const Poco::JSON::Object& obj) {
  Summary s;
  get(obj, "categorical_", &s.Categorical);
  get(obj, "discrete_", &s.Discrete);
  get(obj, "join_keys_", &s.JoinKeys);
  get(obj, "numerical_", &s.Numerical);
  get(obj, "targets_", &s.Targets);
  get(obj, "time_stamps_", &s.TimeStamps);
  return s;
}

ObjectPtr DataFrame::to_json() const {
  auto obj = json::new_object();
  put(*obj, "categorical_", Categorical);
  put(*obj, "categorical_units_", CategoricalUnits);
  put(*obj, "join_keys_", JoinKeys);
  put(*obj, "name_", Name);
  put(*obj, "num_categorical_", NumCategorical);
  put(*obj, "num_join_keys_", NumJoinKeys);
  put(*obj, "num_numerical_", NumNumerical);
  put(*obj, "num_rows_", NumRows);
  put(*obj, "num_targets_", NumTargets);
  put(*obj, "num_text_", NumText);
  put(*obj, "num_time_stamps_", NumTimeStamps);
  put(*obj, "num_unused_floats_", NumUnusedFloats);
  put(*obj, "num_unused_strings_", NumUnusedStrings);
  put(*obj, "numerical_", Numerical);
  put(*obj, "numerical_units_", NumericalUnits);
  put(*obj, "Saved", Saved);
  put(*obj, "size_", Size);
  put(*obj, "summary_", Summary);
  put(*obj, "targets_", Targets);
  put(*obj, "text_", Text);
  put(*obj, "text_units_", TextUnits);
  put(*obj, "time_stamps_", TimeStamps);
  put(*obj, "time_stamp_units_", TimeStampUnits);
  put(*obj, "unused_floats_", UnusedFloats);
  put(*obj, "unused_strings_", UnusedStrings);
  return obj;
}

DataFrame DataFrame::from_json(const Poco::JSON::Object& obj) {
  DataFrame d;
  get(obj, "categorical_", &d.Categorical);
  get(obj, "categorical_units_", &d.CategoricalUnits);
  get(obj, "join_keys_", &d.JoinKeys);
  get(obj, "name_", &d.Name);
  get(obj, "num_categorical_", &d.NumCategorical);
  get(obj, "num_join_keys_", &d.NumJoinKeys);
  get(obj, "num_numerical_", &d.NumNumerical);
  get(obj, "num_rows_", &d.NumRows);
  get(obj, "num_targets_", &d.NumTargets);
  get(obj, "num_text_", &d.NumText);
  get(obj, "num_time_stamps_", &d.NumTimeStamps);
  get(obj, "num_unused_floats_", &d.NumUnusedFloats);
  get(obj, "num_unused_strings_", &d.NumUnusedStrings);
  get(obj, "numerical_", &d.Numerical);
  get(obj, "numerical_units_", &d.NumericalUnits);
  get(obj, "Saved", &d.Saved);
  get(obj, "size_", &d.Size);
  get(obj, "summary_", &d.Summary);
  get(obj, "targets_", &d.Targets);
  get(obj, "text_", &d.Text);
  get(obj, "text_units_", &d.TextUnits);
  get(obj, "time_stamps_", &d.TimeStamps);
  get(obj, "time_stamp_units_", &d.TimeStampUnits);
  get(obj, "unused_floats_", &d.UnusedFloats);
  get(obj, "unused_strings_", &d.UnusedStrings);
  return d;
}

ObjectPtr ColumnDescription::to_json() const {
  auto obj = json::new_object();
  put(*obj, "marker_", Marker);
  put(*obj, "name_", Name);
  put(*obj, "table_", Table);
  return obj;
}

ColumnDescription ColumnDescription::from_json(const Poco::JSON::Object& obj) {
  ColumnDescription c;
  get(obj, "marker_", &c.Marker);
  get(obj, "name_", &c.Name);
  get(obj, "table_", &c.Table);
  return c;
}

ObjectPtr ScoreHistory::to_json() const {
  auto obj = json::new_object();
  put(*obj, "accuracy_", Accuracy);
  put(*obj, "auc_", Auc);
  put(*obj, "cross_entropy_", CrossEntropy);
  put(*obj, "date_time_", DateTime);
  put(*obj, "mae_", Mae);
  put(*obj, "rmse_", Rmse);
  put(*obj, "rsquared_", Rsquared);
  put(*obj, "set_used_", SetUsed);
  return obj;
}

ScoreHistory ScoreHistory::from_json(const Poco::JSON::Object& obj) {
  ScoreHistory h;
  get(obj, "accuracy_", &h.Accuracy);
  get(obj, "auc_", &h.Auc);
  get(obj, "cross_entropy_", &h.CrossEntropy);
  get(obj, "date_time_", &h.DateTime);
  get(obj, "mae_", &h.Mae);
  get(obj, "rmse_", &h.Rmse);
  get(obj, "rsquared_", &h.Rsquared);
  get(obj, "set_used_", &h.SetUsed);
  return h;
}

ObjectPtr Scores::to_json() const {
  auto obj = json::new_object();
  put(*obj, "accuracy_", Accuracy);
  put(*obj, "accuracy_curves_", AccuracyCurves);
  put(*obj, "auc_", Auc);
  put(*obj, "average_targets_", AverageTargets);
  put(*obj, "column_descriptions_", ColumnDescriptions);
  put(*obj, "column_importances_", ColumnImportances);
  put(*obj, "cross_entropy_", CrossEntropy);
  put(*obj, "feature_correlations_", FeatureCorrelations);
  put(*obj, "feature_densities_", FeatureDensities);
  put(*obj, "feature_importances_", FeatureImportances);
  put(*obj, "feature_names_", FeatureNames);
  put(*obj, "fpr_", Fpr);
  put(*obj, "history_", History);
  put(*obj, "labels_", Labels);
  put(*obj, "lift_", Lift);
  put(*obj, "mae_", Mae);
  put(*obj, "precision_", Precision);
  put(*obj, "proportion_", Proportion);
  put(*obj, "prediction_min_", PredictionMin);
  put(*obj, "prediction_step_size_", PredictionStepSize);
  put(*obj, "rmse_", Rmse);
  put(*obj, "set_used_", SetUsed);
  put(*obj, "tpr_", Tpr);
  put(*obj, "rsquared_", Rsquared);
  return obj;
}

Scores Scores::from_json(const Poco::JSON::Object& obj) {
  Scores s;
  get(obj, "accuracy_", &s.Accuracy);
  get(obj, "accuracy_curves_", &s.AccuracyCurves);
  get(obj, "auc_", &s.Auc);
  get(obj, "average_targets_", &s.AverageTargets);
  get(obj, "column_descriptions_", &s.ColumnDescriptions);
  get(obj, "column_importances_", &s.ColumnImportances);
  get(obj, "cross_entropy_", &s.CrossEntropy);
  get(obj, "feature_correlations_", &s.FeatureCorrelations);
  get(obj, "feature_densities_", &s.FeatureDensities);
  get(obj, "feature_importances_", &s.FeatureImportances);
  get(obj, "feature_names_", &s.FeatureNames);
  get(obj, "fpr_", &s.Fpr);
  get(obj, "history_", &s.History);
  get(obj, "labels_", &s.Labels);
  get(obj, "lift_", &s.Lift);
  get(obj, "mae_", &s.Mae);
  get(obj, "precision_", &s.Precision);
  get(obj, "proportion_", &s.Proportion);
  get(obj, "prediction_min_", &s.PredictionMin);
  get(obj, "prediction_step_size_", &s.PredictionStepSize);
  get(obj, "rmse_", &s.Rmse);
  get(obj, "set_used_", &s.SetUsed);
  get(obj, "tpr_", &s.Tpr);
  get(obj, "rsquared_", &s.Rsquared);
  return s;
}

ObjectPtr Pipeline::to_json() const {
  auto obj = json::new_object();
  put(*obj, "allow_http_", AllowHTTP);
  put(*obj, "creation_time_", CreationTime);
  put(*obj, "data_model_", DataModel);
  put(*obj, "feature_learners_", FeatureLearners);
  put(*obj, "feature_selectors_", FeatureSelectors);
  put(*obj, "name_", Name);
  put(*obj, "num_features_", NumFeatures);
  put(*obj, "peripheral_", Peripheral);
  put(*obj, "peripheral_schema_", PeripheralSchema);
  put(*obj, "population_schema_", PopulationSchema);
  put(*obj, "predictors_", Predictors);
  put(*obj, "preprocessors_", Preprocessors);
  put(*obj, "scores_", Scores);
  put(*obj, "tags_", Tags);
  put(*obj, "targets_", Targets);
  return obj;
}

Pipeline Pipeline::from_json(const Poco::JSON::Object& obj) {
  Pipeline p;
  get(obj, "allow_http_", &p.AllowHTTP);
  get(obj, "creation_time_", &p.CreationTime);
  get(obj, "data_model_", &p.DataModel);
  get(obj, "feature_learners_", &p.FeatureLearners);
  get(obj, "feature_selectors_", &p.FeatureSelectors);
  get(obj, "name_", &p.Name);
  get(obj, "num_features_", &p.NumFeatures);
  get(obj, "peripheral_", &p.Peripheral);
  get(obj, "peripheral_schema_", &p.PeripheralSchema);
  get(obj, "population_schema_", &p.PopulationSchema);
  get(obj, "predictors_", &p.Predictors);
  get(obj, "preprocessors_", &p.Preprocessors);
  get(obj, "scores_", &p.Scores);
  get(obj, "tags_", &p.Tags);
  get(obj, "targets_", &p.Targets);
  return p;
}

ObjectPtr Hyperopt::to_json() const {
  auto obj = json::new_object();
  put(*obj, "cmd_", Cmd);
  return obj;
}

Hyperopt Hyperopt::from_json(const Poco::JSON::Object& obj) {
  Hyperopt h;
  get(obj, "cmd_", &h.Cmd);
  return h;
}

ObjectPtr Request::to_json() const {
  auto obj = json::new_object();
  put(*obj, "peripheral", Peripheral);
  put(*obj, "population", Population);
  put(*obj, "timeFormats", TimeFormats);
  return obj;
}

Request Request::from_json(const Poco::JSON::Object& obj) {
  Request r;
  get(obj, "peripheral", &r.Peripheral);
  get(obj, "population", &r.Population);
  get(obj, "timeFormats", &r.TimeFormats);
  return r;
}

}  // namespace monitor::structs
