// Written by kelto-records from the engine's record tables
// (src/records/Records.cpp, src/records/PageRows.cpp); do not edit.
// The monitor's records of the learners, predictors and preprocessors: a
// member per key of each record, its JSON and its rows of the pipeline page.
#ifndef MONITOR_API_RECORDS_GENERATED_HPP_
#define MONITOR_API_RECORDS_GENERATED_HPP_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "monitor/api/commands/JSON.hpp"

// clang-format off
namespace monitor::api::records {

using commands::json::ObjectPtr;

/// A value as the pipeline page shows it.
using PageValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, std::vector<std::string>>;

/// One row of the pipeline page: the setting, its help text, its value.
struct PageRow {
  std::string name_;
  std::string help_;
  PageValue value_;
};

/// A part of a pipeline.
class Part {
 public:
  virtual ~Part() = default;
  virtual const std::string& type() const = 0;
  /// Every key, sorted by name.
  virtual ObjectPtr to_json() const = 0;
  /// Reads the keys the object holds over the record's values (a null
  /// list becomes empty, a null record unset, other nulls change nothing);
  /// a value of the wrong kind is an error naming the key.
  virtual void read(const Poco::JSON::Object& _obj) = 0;
  /// The pipeline page's rows after the one of the type, in the page's order.
  virtual std::vector<PageRow> page_rows() const = 0;
};

class FeatureLearner : public Part {
 public:
  bool is_feature_learner() const { return true; }
};

class Predictor : public Part {
 public:
  bool is_predictor() const { return true; }
};

class Preprocessor : public Part {
 public:
  bool is_preprocessor() const { return true; }
};

/// KiteSpan: Aggregations over the rows of joined tables, the best num_features of them kept; also the propositionalization of the other learners.
struct KiteSpan : FeatureLearner {
  /// The aggregations applied to the columns of joined tables.
  std::vector<std::string> aggregation_ = {"AVG", "COUNT", "MAX", "MIN", "SUM"};
  /// The width of a time window in seconds: aggregations over the rows of each of max_lag windows (KiteSpan) or conditions on time differences in its steps; 0 makes none.
  double delta_t_ = 0.0;
  /// The loss that features are chosen by: "SquareLoss" for regression, "CrossEntropyLoss" for classification.
  std::string loss_function_ = "SquareLoss";
  /// The number of time windows of width delta_t aggregated over (0 makes none).
  std::int64_t max_lag_ = 0;
  /// Words that occur in fewer rows of a text column are left out of its vocabulary.
  std::int64_t min_df_ = 30;
  /// Aggregations also under conditions on each of the n most frequent categories of a categorical column (0 makes none).
  std::int64_t n_most_frequent_ = 0;
  /// The number of features to learn.
  std::int64_t num_features_ = 200;
  /// The threads of a fit; 0 takes as many as the hardware has.
  std::int64_t num_threads_ = 0;
  /// Scales the number of rows each feature is fitted on; 1.0 is the usual sample, 0.0 takes every row.
  double sampling_factor_ = 1.0;
  /// Whether the fit logs less progress.
  bool silent_ = true;
  /// The most words of a text column that features use.
  std::int64_t vocab_size_ = 500;
  std::string type_ = "KiteSpan";

  KiteSpan() = default;
  /// The record with the defaults of KiteSpan and another type.
  explicit KiteSpan(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static KiteSpan of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static KiteSpan blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// Quillan: Boosted features: each an aggregation over the joined rows that pass a chain of conditions, learnt to explain what the earlier ones left.
struct Quillan : FeatureLearner {
  /// The aggregations a feature may take.
  std::vector<std::string> aggregation_ = {"AVG", "COUNT", "MAX", "MIN", "SUM"};
  /// Whether a condition may test a categorical column against a set of categories rather than one.
  bool allow_sets_ = true;
  /// The width of a time window in seconds: aggregations over the rows of each of max_lag windows (KiteSpan) or conditions on time differences in its steps; 0 makes none.
  double delta_t_ = 0.0;
  /// How finely numerical columns are cut into candidate thresholds; higher tries more.
  double grid_factor_ = 1.0;
  /// Whether conditions on categorical columns are made.
  bool include_categorical_ = true;
  /// The loss that features are chosen by: "SquareLoss" for regression, "CrossEntropyLoss" for classification.
  std::string loss_function_ = "SquareLoss";
  /// The most conditions one feature may hold.
  std::int64_t max_length_ = 4;
  /// Words that occur in fewer rows of a text column are left out of its vocabulary.
  std::int64_t min_df_ = 30;
  /// The fewest matches a condition must keep on either side of a split.
  std::int64_t min_num_samples_ = 1;
  /// The number of features to learn.
  std::int64_t num_features_ = 100;
  /// The number of features the propositionalization learns for the tables below the first level.
  std::int64_t num_subfeatures_ = 5;
  /// The threads of a fit; 0 takes as many as the hardware has.
  std::int64_t num_threads_ = 0;
  /// The KiteSpan record that makes the features of tables joined below the first level; null makes none.
  std::optional<KiteSpan> propositionalization_ = KiteSpan();
  /// Shrinks the weights of conditions that few matches pass towards 0.
  double regularization_ = 0.01;
  /// Whether features take the aggregations in turn rather than the best one each time.
  bool round_robin_ = false;
  /// Scales the number of rows each feature is fitted on; 1.0 is the usual sample, 0.0 takes every row.
  double sampling_factor_ = 1.0;
  /// The seed of the random numbers of a fit.
  std::int64_t seed_ = 5489;
  /// The share of the candidate aggregations tried for each feature; 0.0 tries one at random.
  double share_aggregations_ = 0.0;
  /// The share of the candidate conditions tried at each split.
  double share_conditions_ = 1.0;
  /// The share of the learnt features that the feature selection keeps.
  double share_selected_features_ = 1.0;
  /// The learning rate of the boosting: each new feature's weights are multiplied by it.
  double shrinkage_ = 0.0;
  /// Whether the fit logs less progress.
  bool silent_ = true;
  /// The most words of a text column that features use.
  std::int64_t vocab_size_ = 500;
  std::string type_ = "Quillan";

  Quillan() = default;
  /// The record with the defaults of Quillan and another type.
  explicit Quillan(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static Quillan of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static Quillan blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// Dravik: Features as trees whose leaves weigh aggregations of the joined rows, boosted.
struct Dravik : FeatureLearner {
  /// Whether a leaf may give the weight NULL to rows no match reaches.
  bool allow_null_weights_ = false;
  /// The width of a time window in seconds: aggregations over the rows of each of max_lag windows (KiteSpan) or conditions on time differences in its steps; 0 makes none.
  double delta_t_ = 0.0;
  /// The least gain in loss that a split must bring.
  double gamma_ = 0.0;
  /// Whether conditions on categorical columns are made.
  bool include_categorical_ = true;
  /// The loss that features are chosen by: "SquareLoss" for regression, "CrossEntropyLoss" for classification.
  std::string loss_function_ = "SquareLoss";
  /// The deepest a feature's tree may grow.
  std::int64_t max_depth_ = 3;
  /// Words that occur in fewer rows of a text column are left out of its vocabulary.
  std::int64_t min_df_ = 30;
  /// The fewest matches a condition must keep on either side of a split.
  std::int64_t min_num_samples_ = 1;
  /// The number of features to learn.
  std::int64_t num_features_ = 100;
  /// The number of features the propositionalization learns for the tables below the first level.
  std::int64_t num_subfeatures_ = 100;
  /// The threads of a fit; 0 takes as many as the hardware has.
  std::int64_t num_threads_ = 0;
  /// The KiteSpan record that makes the features of tables joined below the first level; null makes none.
  std::optional<KiteSpan> propositionalization_ = KiteSpan();
  /// L2 regularization of the leaves' weights.
  double reg_lambda_ = 0.0;
  /// Scales the number of rows each feature is fitted on; 1.0 is the usual sample, 0.0 takes every row.
  double sampling_factor_ = 1.0;
  /// The seed of the random numbers of a fit.
  std::int64_t seed_ = 5489;
  /// The share of the learnt features that the feature selection keeps.
  double share_selected_features_ = 1.0;
  /// The learning rate of the boosting: each new feature's weights are multiplied by it.
  double shrinkage_ = 0.1;
  /// Whether the fit logs less progress.
  bool silent_ = true;
  /// The most words of a text column that features use.
  std::int64_t vocab_size_ = 500;
  std::string type_ = "Dravik";

  Dravik() = default;
  /// The record with the defaults of Dravik and another type.
  explicit Dravik(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static Dravik of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static Dravik blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// Vesko: Features as trees whose leaves hold linear models of the joined rows, boosted.
struct Vesko : FeatureLearner {
  /// Whether a leaf's linear model may take AVG aggregations besides SUM.
  bool allow_avg_ = true;
  /// The width of a time window in seconds: aggregations over the rows of each of max_lag windows (KiteSpan) or conditions on time differences in its steps; 0 makes none.
  double delta_t_ = 0.0;
  /// The least gain in loss that a split must bring.
  double gamma_ = 0.0;
  /// The loss that features are chosen by: "SquareLoss" for regression, "CrossEntropyLoss" for classification.
  std::string loss_function_ = "SquareLoss";
  /// The deepest a feature's tree may grow.
  std::int64_t max_depth_ = 3;
  /// Words that occur in fewer rows of a text column are left out of its vocabulary.
  std::int64_t min_df_ = 30;
  /// The fewest matches a condition must keep on either side of a split.
  std::int64_t min_num_samples_ = 1;
  /// The number of features to learn.
  std::int64_t num_features_ = 30;
  /// The number of features the propositionalization learns for the tables below the first level.
  std::int64_t num_subfeatures_ = 30;
  /// The threads of a fit; 0 takes as many as the hardware has.
  std::int64_t num_threads_ = 0;
  /// The KiteSpan record that makes the features of tables joined below the first level; null makes none.
  std::optional<KiteSpan> propositionalization_ = KiteSpan();
  /// L2 regularization of the leaves' weights.
  double reg_lambda_ = 0.0;
  /// Scales the number of rows each feature is fitted on; 1.0 is the usual sample, 0.0 takes every row.
  double sampling_factor_ = 1.0;
  /// The seed of the random numbers of a fit.
  std::int64_t seed_ = 5489;
  /// The learning rate of the boosting: each new feature's weights are multiplied by it.
  double shrinkage_ = 0.1;
  /// Whether the fit logs less progress.
  bool silent_ = true;
  /// The most words of a text column that features use.
  std::int64_t vocab_size_ = 500;
  std::string type_ = "Vesko";

  Vesko() = default;
  /// The record with the defaults of Vesko and another type.
  explicit Vesko(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static Vesko of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static Vesko blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// LinearRegression, LogisticRegression: Linear regression on the features.
struct LinearModel : Predictor {
  /// The step size of the solver (of the logistic regression).
  double learning_rate_ = 0.9;
  /// L2 regularization of the weights.
  double reg_lambda_ = 1e-10;
  std::string type_ = "LinearRegression";

  LinearModel() = default;
  /// The record with the defaults of LinearRegression and another type.
  explicit LinearModel(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static LinearModel of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static LinearModel blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// XGBoostClassifier, XGBoostRegressor, XGBoostPredictor: Gradient-boosted trees for classification.
struct XGBoost : Predictor {
  /// The kind of model boosted.
  std::string booster_ = "gbtree";
  /// The share of columns sampled at each level of a tree.
  double colsample_bylevel_ = 1.0;
  /// The share of columns sampled for each tree.
  double colsample_bytree_ = 1.0;
  /// Stops after that many rounds without gain on the validation rows.
  std::int64_t early_stopping_rounds_ = 10;
  /// Whether the matrix is kept on disk while training.
  bool external_memory_ = false;
  /// The least loss reduction a split must bring.
  double gamma_ = 0.0;
  /// The shrinkage of each tree's weights.
  double learning_rate_ = 0.2;
  /// The largest step of a leaf's weight; 0 sets no limit.
  double max_delta_step_ = 0.0;
  /// The deepest a tree may grow.
  std::int64_t max_depth_ = 3;
  /// The least sum of instance weights a leaf must hold.
  double min_child_weights_ = 1.0;
  /// The number of boosting rounds.
  std::int64_t n_estimators_ = 100;
  /// The threads of the training.
  std::int64_t n_jobs_ = 1;
  /// How the dart booster weighs new trees.
  std::string normalize_type_ = "tree";
  /// Trees grown in each round (a random forest when above 1).
  std::int64_t num_parallel_tree_ = 1;
  /// The learning objective.
  std::string objective_ = "binary:logistic";
  /// Whether the dart booster drops at least one tree.
  bool one_drop_ = false;
  /// The share of trees the dart booster drops.
  double rate_drop_ = 0.0;
  /// L1 regularization of the weights.
  double reg_alpha_ = 0.0;
  /// L2 regularization of the weights.
  double reg_lambda_ = 1.0;
  /// How the dart booster picks the trees it drops.
  std::string sample_type_ = "uniform";
  /// Whether the fit logs less progress.
  bool silent_ = true;
  /// The chance that the dart booster drops no tree in a round.
  double skip_drop_ = 0.0;
  /// The share of rows sampled for each tree.
  double subsample_ = 1.0;
  /// How splits are found; "hist" trains far faster on many rows.
  std::optional<std::string> tree_method_ = std::nullopt;
  std::string type_ = "XGBoostClassifier";

  XGBoost() = default;
  /// The record with the defaults of XGBoostClassifier and another type.
  explicit XGBoost(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static XGBoost of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static XGBoost blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// CategoryTrimmer: Rare categories, and those beyond the most frequent, become one.
struct CategoryTrimmer : Preprocessor {
  /// Categories beyond the most frequent this many become one.
  std::uint64_t max_num_categories_ = 999;
  /// Categories seen fewer times become one.
  std::uint64_t min_freq_ = 30;
  std::string type_ = "CategoryTrimmer";

  CategoryTrimmer() = default;
  /// The record with the defaults of CategoryTrimmer and another type.
  explicit CategoryTrimmer(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static CategoryTrimmer of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static CategoryTrimmer blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// EmailDomain: The domains of e-mail addresses as categorical columns.
struct EmailDomain : Preprocessor {
  std::string type_ = "EmailDomain";

  EmailDomain() = default;
  /// The record with the defaults of EmailDomain and another type.
  explicit EmailDomain(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static EmailDomain of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static EmailDomain blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// Imputation: Missing numbers become the column's mean.
struct Imputation : Preprocessor {
  /// Whether a column marks the rows whose value was missing.
  bool add_dummies_ = false;
  std::string type_ = "Imputation";

  Imputation() = default;
  /// The record with the defaults of Imputation and another type.
  explicit Imputation(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static Imputation of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static Imputation blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// Mapping: Categories and words mapped to aggregations of the targets of the rows they occur in.
struct Mapping : Preprocessor {
  /// The aggregations of the targets of the rows a category or word occurs in.
  std::vector<std::string> aggregation_ = {"AVG"};
  /// Categories and words seen fewer times are not mapped.
  std::uint64_t min_freq_ = 30;
  /// Whether the mapping is fitted on several threads.
  bool multithreading_ = true;
  std::string type_ = "Mapping";

  Mapping() = default;
  /// The record with the defaults of Mapping and another type.
  explicit Mapping(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static Mapping of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static Mapping blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// Seasonal: Hour, minute, weekday, month and year of time stamps as categorical columns.
struct Seasonal : Preprocessor {
  std::string type_ = "Seasonal";

  Seasonal() = default;
  /// The record with the defaults of Seasonal and another type.
  explicit Seasonal(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static Seasonal of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static Seasonal blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// Substring: A fixed range of the characters of columns of a unit as a new categorical column.
struct Substring : Preprocessor {
  /// The first character taken (0 is the first).
  std::uint64_t begin_ = 0;
  /// The number of characters taken.
  std::uint64_t length_ = 3;
  /// The unit of the columns the substring is taken of.
  std::string unit_ = "";
  std::string type_ = "Substring";

  Substring() = default;
  /// The record with the defaults of Substring and another type.
  explicit Substring(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static Substring of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static Substring blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// TextFieldSplitter: Text columns split into one row per word in a table of their own.
struct TextFieldSplitter : Preprocessor {
  std::string type_ = "TextFieldSplitter";

  TextFieldSplitter() = default;
  /// The record with the defaults of TextFieldSplitter and another type.
  explicit TextFieldSplitter(std::string _type) : type_(std::move(_type)) {}
  /// The record with the defaults of the table of _type.
  static TextFieldSplitter of(std::string_view _type);
  /// Every value at its kind's zero (false, 0, "", empty, unset).
  static TextFieldSplitter blank(std::string _type);
  const std::string& type() const override { return type_; }
  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj) override;
  std::vector<PageRow> page_rows() const override;
};

/// The record of a type at its table's defaults, or with _blank at its
/// kinds' zeros; nullptr when the type is not one of the kind.
std::shared_ptr<FeatureLearner> new_feature_learner(std::string_view _type, bool _blank = false);
std::shared_ptr<Predictor> new_predictor(std::string_view _type, bool _blank = false);
std::shared_ptr<Preprocessor> new_preprocessor(std::string_view _type, bool _blank = false);

/// The types of the preprocessors, sorted.
std::vector<std::string> preprocessor_types();

}  // namespace monitor::api::records
// clang-format on

#endif  // MONITOR_API_RECORDS_GENERATED_HPP_
