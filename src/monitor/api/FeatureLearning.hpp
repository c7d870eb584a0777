#ifndef MONITOR_API_FEATURELEARNING_HPP_
#define MONITOR_API_FEATURELEARNING_HPP_

// The records of the feature learners with their defaults, the lists of
// aggregation names, and the parser that picks a record by `type_`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/api/RecordDefaults.hpp"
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
/// Every aggregation the search tries with KiteSpan (read from the
/// aggregation table), and its default choice.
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
      Aggregations(defaults::kitespan::aggregation.begin(),
                   defaults::kitespan::aggregation.end());
  double delta_t_ = defaults::kitespan::delta_t;
  std::string loss_function_ = defaults::kitespan::loss_function;
  std::int32_t max_lag_ = defaults::kitespan::max_lag;
  std::int32_t min_df_ = defaults::kitespan::min_df;
  std::int32_t n_most_frequent_ = defaults::kitespan::n_most_frequent;
  std::int32_t num_features_ = defaults::kitespan::num_features;
  std::int32_t num_threads_ = defaults::kitespan::num_threads;
  double sampling_factor_ = defaults::kitespan::sampling_factor;
  bool silent_ = defaults::kitespan::silent;
  std::string type_ = "KiteSpan";
  std::int32_t vocab_size_ = defaults::kitespan::vocab_size;

  ObjectPtr to_json() const override;
  /// Reads the object over this record's values.
  void read(const Poco::JSON::Object& _obj);
  /// A null aggregation list becomes an empty one.
  void replace_nils();
};

struct Quillan : FeatureLearner {
  std::optional<Aggregations> aggregation_ =
      Aggregations(defaults::quillan::aggregation.begin(),
                   defaults::quillan::aggregation.end());
  bool allow_sets_ = defaults::quillan::allow_sets;
  double delta_t_ = defaults::quillan::delta_t;
  double grid_factor_ = defaults::quillan::grid_factor;
  std::string loss_function_ = defaults::quillan::loss_function;
  std::int32_t max_length_ = defaults::quillan::max_length;
  std::int32_t min_df_ = defaults::quillan::min_df;
  std::int32_t min_num_samples_ = defaults::quillan::min_num_samples;
  std::int32_t num_features_ = defaults::quillan::num_features;
  std::int32_t num_subfeatures_ = defaults::quillan::num_subfeatures;
  std::int32_t num_threads_ = defaults::quillan::num_threads;
  std::optional<KiteSpan> propositionalization_ = KiteSpan();
  double regularization_ = defaults::quillan::regularization;
  bool round_robin_ = defaults::quillan::round_robin;
  double sampling_factor_ = defaults::quillan::sampling_factor;
  std::uint64_t seed_ = defaults::quillan::seed;
  double share_aggregations_ = defaults::quillan::share_aggregations;
  double share_conditions_ = defaults::quillan::share_conditions;
  double shrinkage_ = defaults::quillan::shrinkage;
  bool silent_ = defaults::quillan::silent;
  std::string type_ = "Quillan";
  std::int32_t vocab_size_ = defaults::quillan::vocab_size;

  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj);
  void replace_nils();
};

/// The layout of Dravik and Vesko; they differ in the first key.
struct TreeLearner : FeatureLearner {
  bool first_flag_ = defaults::dravik::allow_null_weights;
  double delta_t_ = defaults::dravik::delta_t;
  double gamma_ = defaults::dravik::gamma;
  std::string loss_function_ = defaults::dravik::loss_function;
  std::int32_t max_depth_ = defaults::dravik::max_depth;
  std::int32_t min_df_ = defaults::dravik::min_df;
  std::int32_t min_num_samples_ = defaults::dravik::min_num_samples;
  std::int32_t num_features_ = defaults::dravik::num_features;
  std::int32_t num_subfeatures_ = defaults::dravik::num_subfeatures;
  std::int32_t num_threads_ = defaults::dravik::num_threads;
  std::optional<KiteSpan> propositionalization_ = KiteSpan();
  double reg_lambda_ = defaults::dravik::reg_lambda;
  double sampling_factor_ = defaults::dravik::sampling_factor;
  std::uint64_t seed_ = defaults::dravik::seed;
  double shrinkage_ = defaults::dravik::shrinkage;
  bool silent_ = defaults::dravik::silent;
  std::string type_;
  std::int32_t vocab_size_ = defaults::dravik::vocab_size;

  ObjectPtr to_json() const override;
  void read(const Poco::JSON::Object& _obj);

 protected:
  virtual const char* first_key() const = 0;
};

struct Dravik : TreeLearner {
  Dravik() { type_ = "Dravik"; }
  /// `allow_null_weights_`.
  bool& allow_null_weights() { return first_flag_; }

 protected:
  const char* first_key() const override { return "allow_null_weights_"; }
};

struct Vesko : TreeLearner {
  Vesko() {
    type_ = "Vesko";
    first_flag_ = defaults::vesko::allow_avg;
    delta_t_ = defaults::vesko::delta_t;
    gamma_ = defaults::vesko::gamma;
    loss_function_ = defaults::vesko::loss_function;
    max_depth_ = defaults::vesko::max_depth;
    min_df_ = defaults::vesko::min_df;
    min_num_samples_ = defaults::vesko::min_num_samples;
    num_features_ = defaults::vesko::num_features;
    num_subfeatures_ = defaults::vesko::num_subfeatures;
    num_threads_ = defaults::vesko::num_threads;
    reg_lambda_ = defaults::vesko::reg_lambda;
    sampling_factor_ = defaults::vesko::sampling_factor;
    seed_ = defaults::vesko::seed;
    shrinkage_ = defaults::vesko::shrinkage;
    silent_ = defaults::vesko::silent;
    vocab_size_ = defaults::vesko::vocab_size;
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
