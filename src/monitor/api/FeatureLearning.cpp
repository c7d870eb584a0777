// The records of the feature learners with their defaults, the lists of
// aggregation names, and the parser that picks a record by `type_`.

#include "monitor/api/FeatureLearning.hpp"

#include "schema/enums/AggregationTable.hpp"

namespace monitor::api::featurelearning {

namespace json = commands::json;
using json::get;
using json::put;

std::string Aggregations::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ", ";
    out += (*this)[i];
  }
  return out;
}

namespace kitespan {

// Every kind of the aggregation table with a name, in value order, but
// "AVG TIME BETWEEN", which KiteSpan tries on every join with time stamps
// whatever its list says.
const Aggregations ALL = [] {
  Aggregations all;
  for (const auto& row : schema::enums::kAggregationTable) {
    if (*row.name != '\0' &&
        std::string(row.name) !=
            schema::enums::describe(
                schema::enums::Aggregation::avg_time_between)
                .name) {
      all.emplace_back(row.name);
    }
  }
  return all;
}();

const Aggregations DEFAULT = {"AVG",
                              "COUNT",
                              "COUNT DISTINCT",
                              "COUNT MINUS COUNT DISTINCT",
                              "FIRST",
                              "LAST",
                              "MAX",
                              "MEDIAN",
                              "MIN",
                              "MODE",
                              "STDDEV",
                              "SUM",
                              "TREND"};

}  // namespace kitespan

namespace {

/// Whether the key is present with a null value.
bool is_null(const Poco::JSON::Object& _obj, const std::string& _key) {
  const Var* v = json::find(_obj, _key);
  return v != nullptr && v->isEmpty();
}

/// Reads a list that may be set to null.
void get_nullable(const Poco::JSON::Object& _obj, const std::string& _key,
                  std::optional<Aggregations>* _out) {
  if (is_null(_obj, _key)) {
    _out->reset();
    return;
  }
  const Var* v = json::find(_obj, _key);
  if (v == nullptr) return;
  Aggregations value;
  json::read(*v, _key, static_cast<std::vector<std::string>*>(&value));
  *_out = std::move(value);
}

Var aggregations_var(const std::optional<Aggregations>& _aggs) {
  if (!_aggs) return Var();
  return json::to_var(static_cast<const std::vector<std::string>&>(*_aggs));
}

/// A propositionalization object is read over the KiteSpan defaults; a
/// null one removes it.
void get_propositionalization(const Poco::JSON::Object& _obj,
                              std::optional<KiteSpan>* _out) {
  const Var* v = json::find(_obj, "propositionalization_");
  if (v == nullptr) return;
  if (v->isEmpty()) {
    _out->reset();
    return;
  }
  KiteSpan k;
  k.read(*json::as_object(*v, "propositionalization_"));
  k.replace_nils();
  *_out = std::move(k);
}

}  // namespace

ObjectPtr KiteSpan::to_json() const {
  auto obj = json::new_object();
  obj->set("aggregation_", aggregations_var(aggregation_));
  put(*obj, "delta_t_", delta_t_);
  put(*obj, "loss_function_", loss_function_);
  put(*obj, "max_lag_", max_lag_);
  put(*obj, "min_df_", min_df_);
  put(*obj, "n_most_frequent_", n_most_frequent_);
  put(*obj, "num_features_", num_features_);
  put(*obj, "num_threads_", num_threads_);
  put(*obj, "sampling_factor_", sampling_factor_);
  put(*obj, "silent_", silent_);
  put(*obj, "type_", type_);
  put(*obj, "vocab_size_", vocab_size_);
  return obj;
}

void KiteSpan::read(const Poco::JSON::Object& _obj) {
  get_nullable(_obj, "aggregation_", &aggregation_);
  get(_obj, "delta_t_", &delta_t_);
  get(_obj, "loss_function_", &loss_function_);
  get(_obj, "max_lag_", &max_lag_);
  get(_obj, "min_df_", &min_df_);
  get(_obj, "n_most_frequent_", &n_most_frequent_);
  get(_obj, "num_features_", &num_features_);
  get(_obj, "num_threads_", &num_threads_);
  get(_obj, "sampling_factor_", &sampling_factor_);
  get(_obj, "silent_", &silent_);
  get(_obj, "type_", &type_);
  get(_obj, "vocab_size_", &vocab_size_);
}

void KiteSpan::replace_nils() {
  if (!aggregation_) aggregation_ = Aggregations();
}

ObjectPtr Quillan::to_json() const {
  auto obj = json::new_object();
  obj->set("aggregation_", aggregations_var(aggregation_));
  put(*obj, "allow_sets_", allow_sets_);
  put(*obj, "delta_t_", delta_t_);
  put(*obj, "grid_factor_", grid_factor_);
  put(*obj, "loss_function_", loss_function_);
  put(*obj, "max_length_", max_length_);
  put(*obj, "min_df_", min_df_);
  put(*obj, "min_num_samples_", min_num_samples_);
  put(*obj, "num_features_", num_features_);
  put(*obj, "num_subfeatures_", num_subfeatures_);
  put(*obj, "num_threads_", num_threads_);
  if (propositionalization_) {
    put(*obj, "propositionalization_", *propositionalization_);
  }
  put(*obj, "regularization_", regularization_);
  put(*obj, "round_robin_", round_robin_);
  put(*obj, "sampling_factor_", sampling_factor_);
  put(*obj, "seed_", seed_);
  put(*obj, "share_aggregations_", share_aggregations_);
  put(*obj, "share_conditions_", share_conditions_);
  put(*obj, "shrinkage_", shrinkage_);
  put(*obj, "silent_", silent_);
  put(*obj, "type_", type_);
  put(*obj, "vocab_size_", vocab_size_);
  return obj;
}

void Quillan::read(const Poco::JSON::Object& _obj) {
  get_nullable(_obj, "aggregation_", &aggregation_);
  get(_obj, "allow_sets_", &allow_sets_);
  get(_obj, "delta_t_", &delta_t_);
  get(_obj, "grid_factor_", &grid_factor_);
  get(_obj, "loss_function_", &loss_function_);
  get(_obj, "max_length_", &max_length_);
  get(_obj, "min_df_", &min_df_);
  get(_obj, "min_num_samples_", &min_num_samples_);
  get(_obj, "num_features_", &num_features_);
  get(_obj, "num_subfeatures_", &num_subfeatures_);
  get(_obj, "num_threads_", &num_threads_);
  get_propositionalization(_obj, &propositionalization_);
  get(_obj, "regularization_", &regularization_);
  get(_obj, "round_robin_", &round_robin_);
  get(_obj, "sampling_factor_", &sampling_factor_);
  get(_obj, "seed_", &seed_);
  get(_obj, "share_aggregations_", &share_aggregations_);
  get(_obj, "share_conditions_", &share_conditions_);
  get(_obj, "shrinkage_", &shrinkage_);
  get(_obj, "silent_", &silent_);
  get(_obj, "type_", &type_);
  get(_obj, "vocab_size_", &vocab_size_);
}

void Quillan::replace_nils() {
  if (!aggregation_) aggregation_ = Aggregations();
}

ObjectPtr TreeLearner::to_json() const {
  auto obj = json::new_object();
  put(*obj, first_key(), first_flag_);
  put(*obj, "delta_t_", delta_t_);
  put(*obj, "gamma_", gamma_);
  put(*obj, "loss_function_", loss_function_);
  put(*obj, "max_depth_", max_depth_);
  put(*obj, "min_df_", min_df_);
  put(*obj, "min_num_samples_", min_num_samples_);
  put(*obj, "num_features_", num_features_);
  put(*obj, "num_subfeatures_", num_subfeatures_);
  put(*obj, "num_threads_", num_threads_);
  if (propositionalization_) {
    put(*obj, "propositionalization_", *propositionalization_);
  }
  put(*obj, "reg_lambda_", reg_lambda_);
  put(*obj, "sampling_factor_", sampling_factor_);
  put(*obj, "seed_", seed_);
  put(*obj, "shrinkage_", shrinkage_);
  put(*obj, "silent_", silent_);
  put(*obj, "type_", type_);
  put(*obj, "vocab_size_", vocab_size_);
  return obj;
}

void TreeLearner::read(const Poco::JSON::Object& _obj) {
  get(_obj, first_key(), &first_flag_);
  get(_obj, "delta_t_", &delta_t_);
  get(_obj, "gamma_", &gamma_);
  get(_obj, "loss_function_", &loss_function_);
  get(_obj, "max_depth_", &max_depth_);
  get(_obj, "min_df_", &min_df_);
  get(_obj, "min_num_samples_", &min_num_samples_);
  get(_obj, "num_features_", &num_features_);
  get(_obj, "num_subfeatures_", &num_subfeatures_);
  get(_obj, "num_threads_", &num_threads_);
  get_propositionalization(_obj, &propositionalization_);
  get(_obj, "reg_lambda_", &reg_lambda_);
  get(_obj, "sampling_factor_", &sampling_factor_);
  get(_obj, "seed_", &seed_);
  get(_obj, "shrinkage_", &shrinkage_);
  get(_obj, "silent_", &silent_);
  get(_obj, "type_", &type_);
  get(_obj, "vocab_size_", &vocab_size_);
}

KiteSpan new_kite_span() { return KiteSpan(); }
Quillan new_quillan() { return Quillan(); }
Dravik new_dravik() { return Dravik(); }
Vesko new_vesko() { return Vesko(); }

KiteSpan new_kite_span_from_json(const std::string& _text) {
  KiteSpan r;
  r.read(*json::parse_object(_text));
  r.replace_nils();
  return r;
}

Quillan new_quillan_from_json(const std::string& _text) {
  Quillan r;
  r.read(*json::parse_object(_text));
  r.replace_nils();
  return r;
}

Dravik new_dravik_from_json(const std::string& _text) {
  Dravik r;
  r.read(*json::parse_object(_text));
  return r;
}

Vesko new_vesko_from_json(const std::string& _text) {
  Vesko r;
  r.read(*json::parse_object(_text));
  return r;
}

ObjectPtr object_with_type(const Var& _value, const std::string& _missing,
                           const std::string& _not_text, std::string* _type) {
  const auto obj = json::parse_object(json::stringify(_value));
  if (!obj->has("type_")) {
    throw std::runtime_error(_missing);
  }
  const auto type = obj->get("type_");
  if (!type.isString()) {
    throw std::runtime_error(_not_text);
  }
  *_type = type.extract<std::string>();
  return obj;
}

std::shared_ptr<FeatureLearner> parse(const Var& _value) {
  std::string type;
  const auto obj = object_with_type(
      _value,
      "Field named 'type_' does not exists in feature learning algorithm",
      "'type_' must be a string", &type);
  const auto text = json::stringify(Var(obj));
  if (type == "Vesko") {
    return std::make_shared<Vesko>(new_vesko_from_json(text));
  }
  if (type == "KiteSpan") {
    return std::make_shared<KiteSpan>(new_kite_span_from_json(text));
  }
  if (type == "Quillan") {
    return std::make_shared<Quillan>(new_quillan_from_json(text));
  }
  if (type == "Dravik") {
    return std::make_shared<Dravik>(new_dravik_from_json(text));
  }
  throw std::runtime_error("Feature learning algorithm of type '" + type +
                           "' not known!");
}

}  // namespace monitor::api::featurelearning
