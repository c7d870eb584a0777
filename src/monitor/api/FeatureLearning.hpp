#ifndef MONITOR_API_FEATURELEARNING_HPP_
#define MONITOR_API_FEATURELEARNING_HPP_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/api/commands/JSON.hpp"

/// The records of the feature learners with their defaults, the lists of
/// aggregation names, and the parser that picks a record by `type_`.
namespace monitor::api::featurelearning {

using commands::json::ObjectPtr;
using commands::json::Var;

/// A list of aggregation names.
struct Aggregations : std::vector<std::string> {
  using std::vector<std::string>::vector;
  /// The names joined by ", ".
  std::string to_string() const;
};

namespace kitespan {
/// Every aggregation of KiteSpan, and its default choice.
extern const Aggregations ALL;
extern const Aggregations DEFAULT;
}  // namespace kitespan

class FeatureLearner {
 public:
  virtual ~FeatureLearner() = default;
  virtual bool is_feature_learner() const { return true; }
  virtual ObjectPtr to_json() const = 0;
};

struct KiteSpan : FeatureLearner {
  std::optional<Aggregations> aggregation_ =
      Aggregations{"AVG", "COUNT", "MAX", "MIN", "SUM"};
  double delta_t_ = 0.0;
  std::string loss_function_ = "SquareLoss";
  std::int32_t max_lag_ = 0;
  std::int32_t min_df_ = 30;
  std::int32_t n_most_frequent_ = 0;
  std::int32_t num_features_ = 200;
  std::int32_t num_threads_ = 0;
  double sampling_factor_ = 1.0;
  bool silent_ = true;
  std::string type_ = "KiteSpan";
  std::int32_t vocab_size_ = 500;

  ObjectPtr to_json() const override;
  /// Reads the object over this record's values.
  void read(const Poco::JSON::Object& _obj);
  /// A null aggregation list becomes an empty one.
  void replace_nils();
};

struct Quillan : FeatureLearner {
  std::optional<Aggregations> aggregation_ =
      Aggregations{"AVG", "COUNT", "MAX", "MIN", "SUM"};
  bool allow_sets_ = true;
  double delta_t_ = 0.0;
  double grid_factor_ = 1.0;
  std::string loss_function_ = "SquareLoss";
  std::int32_t max_length_ = 4;
  std::int32_t min_df_ = 30;
  // As the client: a split keeps at least 200 matches on either side.
  std::int32_t min_num_samples_ = 200;
  std::int32_t num_features_ = 100;
  std::int32_t num_subfeatures_ = 5;
  std::int32_t num_threads_ = 0;
  std::optional<KiteSpan> propositionalization_ = KiteSpan();
  double regularization_ = 0.01;
  bool round_robin_ = false;
  double sampling_factor_ = 1.0;
  std::uint64_t seed_ = 5489;
  // As the client: a tenth of the candidates, not one random one.
  double share_aggregations_ = 0.1;
  double share_conditions_ = 1.0;
  double shrinkage_ = 0.0;
  bool silent_ = true;
  std::string type_ = "Quillan";
  std::int32_t vocab_size_ = 500;

  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj);
  void replace_nils();
};

/// The layout of Dravik and Vesko; they differ in the first key.
struct TreeLearner : FeatureLearner {
  bool first_flag_ = false;
  double delta_t_ = 0.0;
  double gamma_ = 0.0;
  std::string loss_function_ = "SquareLoss";
  std::int32_t max_depth_ = 3;
  std::int32_t min_df_ = 30;
  std::int32_t min_num_samples_ = 1;
  std::int32_t num_features_ = 100;
  std::int32_t num_subfeatures_ = 100;
  std::int32_t num_threads_ = 0;
  std::optional<KiteSpan> propositionalization_ = KiteSpan();
  double reg_lambda_ = 0.0;
  double sampling_factor_ = 1.0;
  std::uint64_t seed_ = 5489;
  double shrinkage_ = 0.1;
  bool silent_ = true;
  std::string type_;
  std::int32_t vocab_size_ = 500;

  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj);

 protected:
  virtual const char* first_key() const = 0;
};

struct Dravik : TreeLearner {
  Dravik() {
    type_ = "Dravik";
    // As the client: the weights of small leaves shrink towards 0.
    reg_lambda_ = 1.0;
  }
  /// `allow_null_weights_`.
  bool& allow_null_weights() { return first_flag_; }

 protected:
  const char* first_key() const override { return "allow_null_weights_"; }
};

struct Vesko : TreeLearner {
  Vesko() {
    type_ = "Vesko";
    first_flag_ = true;
    num_features_ = 30;
    num_subfeatures_ = 30;
  }
  /// `allow_avg_`.
  bool& allow_avg() { return first_flag_; }

 protected:
  const char* first_key() const override { return "allow_avg_"; }
};

KiteSpan new_kite_span();
Quillan new_quillan();
Dravik new_dravik();
Vesko new_vesko();

KiteSpan new_kite_span_from_json(const std::string& _text);
Quillan new_quillan_from_json(const std::string& _text);
Dravik new_dravik_from_json(const std::string& _text);
Vesko new_vesko_from_json(const std::string& _text);

/// The record named by the value's `type_`.
std::shared_ptr<FeatureLearner> parse(const Var& _value);

/// Reads `type_` of a parsed value: the object and the type's text, with
/// the messages of the calling parser.
ObjectPtr object_with_type(const Var& _value, const std::string& _missing,
                           const std::string& _not_text, std::string* _type);

}  // namespace monitor::api::featurelearning

#endif  // MONITOR_API_FEATURELEARNING_HPP_
