#ifndef MONITOR_STRUCTS_STRUCTS_HPP_
#define MONITOR_STRUCTS_STRUCTS_HPP_

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/api/commands/Commands.hpp"

/// The monitor's reading of the records that an engine posts to it.
namespace monitor::structs {

using api::commands::json::ObjectPtr;
using api::commands::json::Var;

struct IntSummary {
  std::vector<double> ShareNan;
  ObjectPtr to_json() const;
  static IntSummary from_json(const Poco::JSON::Object& obj);
};

struct FloatSummary {
  std::vector<double> Max;
  std::vector<double> Mean;
  std::vector<double> Min;
  std::vector<double> ShareNan;
  ObjectPtr to_json() const;
  static FloatSummary from_json(const Poco::JSON::Object& obj);
};

struct Summary {
  IntSummary Categorical;
  FloatSummary Discrete;
  std::vector<IntSummary> JoinKeys;
  FloatSummary Numerical;
  FloatSummary Targets;
  std::vector<FloatSummary> TimeStamps;
  ObjectPtr to_json() const;
  static Summary from_json(const Poco::JSON::Object& obj);
};

/// The body of the engine's `postdataframe` notice.
struct DataFrame {
  std::vector<std::string> Categorical;
  std::vector<std::string> CategoricalUnits;
  std::vector<std::string> JoinKeys;
  std::string Name;
  std::int32_t NumCategorical = 0;
  std::int32_t NumJoinKeys = 0;
  std::int32_t NumNumerical = 0;
  std::int32_t NumRows = 0;
  std::int32_t NumTargets = 0;
  std::int32_t NumText = 0;
  std::int32_t NumTimeStamps = 0;
  std::int32_t NumUnusedFloats = 0;
  std::int32_t NumUnusedStrings = 0;
  std::vector<std::string> Numerical;
  std::vector<std::string> NumericalUnits;
  bool Saved = false;
  double Size = 0.0;
  structs::Summary Summary;
  std::vector<std::string> Targets;
  std::vector<std::string> Text;
  std::vector<std::string> TextUnits;
  std::vector<std::string> TimeStamps;
  std::vector<std::string> TimeStampUnits;
  std::vector<std::string> UnusedFloats;
  std::vector<std::string> UnusedStrings;

  ObjectPtr to_json() const;
  static DataFrame from_json(const Poco::JSON::Object& obj);
};

struct ColumnDescription {
  std::string Marker;
  std::string Name;
  std::string Table;
  ObjectPtr to_json() const;
  static ColumnDescription from_json(const Poco::JSON::Object& obj);
};

/// One scoring run.
struct ScoreHistory {
  std::vector<double> Accuracy;
  std::vector<double> Auc;
  std::vector<double> CrossEntropy;
  std::string DateTime;
  std::vector<double> Mae;
  std::vector<double> Rmse;
  std::vector<double> Rsquared;
  std::string SetUsed;
  ObjectPtr to_json() const;
  static ScoreHistory from_json(const Poco::JSON::Object& obj);
};

struct Scores {
  std::vector<double> Accuracy;
  std::vector<std::vector<double>> AccuracyCurves;
  std::vector<double> Auc;
  std::vector<std::vector<std::vector<double>>> AverageTargets;
  std::vector<ColumnDescription> ColumnDescriptions;
  std::vector<std::vector<double>> ColumnImportances;
  std::vector<double> CrossEntropy;
  std::vector<std::vector<double>> FeatureCorrelations;
  std::vector<std::vector<std::int64_t>> FeatureDensities;
  std::vector<std::vector<double>> FeatureImportances;
  std::vector<std::string> FeatureNames;
  std::vector<std::vector<double>> Fpr;
  std::vector<ScoreHistory> History;
  std::vector<std::vector<double>> Labels;
  std::vector<std::vector<double>> Lift;
  std::vector<double> Mae;
  std::vector<std::vector<double>> Precision;
  std::vector<std::vector<double>> Proportion;
  std::vector<double> PredictionMin;
  std::vector<double> PredictionStepSize;
  std::vector<double> Rmse;
  std::string SetUsed;
  std::vector<std::vector<double>> Tpr;
  std::vector<double> Rsquared;
  ObjectPtr to_json() const;
  static Scores from_json(const Poco::JSON::Object& obj);
};

/// The body of the engine's `postpipeline` notice.
struct Pipeline {
  bool AllowHTTP = false;
  std::string CreationTime;
  api::commands::Placeholder DataModel;
  std::vector<ObjectPtr> FeatureLearners;
  std::vector<ObjectPtr> FeatureSelectors;
  std::string Name;
  std::int64_t NumFeatures = 0;
  std::vector<std::string> Peripheral;
  std::vector<api::commands::Schema> PeripheralSchema;
  api::commands::Schema PopulationSchema;
  std::vector<ObjectPtr> Predictors;
  std::vector<ObjectPtr> Preprocessors;
  structs::Scores Scores;
  std::vector<std::string> Tags;
  std::vector<std::string> Targets;

  ObjectPtr to_json() const;
  static Pipeline from_json(const Poco::JSON::Object& obj);
};

/// The body of the engine's `posthyperopt` notice.
struct Hyperopt {
  api::commands::Hyperopt Cmd;
  ObjectPtr to_json() const;
  static Hyperopt from_json(const Poco::JSON::Object& obj);
};

/// The body of the deployed-pipeline endpoints.
struct Request {
  std::vector<Var> Peripheral;
  Var Population;
  std::vector<std::string> TimeFormats;
  ObjectPtr to_json() const;
  static Request from_json(const Poco::JSON::Object& obj);
};

}  // namespace monitor::structs

#endif  // MONITOR_STRUCTS_STRUCTS_HPP_
