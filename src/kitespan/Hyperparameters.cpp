// The settings of the KiteSpan learner, read from its JSON command and never
// changed afterwards (the learner shares them through a pointer to const).

#include "kitespan/Hyperparameters.hpp"

#include <Poco/JSON/Array.h>

#include <stdexcept>

#include "jsonutils/JSON.hpp"

namespace kitespan {
namespace {

std::vector<std::string> read_aggregations(const Poco::JSON::Object& _obj) {
  const auto arr = jsonutils::JSON::get_array(_obj, "aggregation_");
  std::vector<std::string> result;
  for (size_t i = 0; i < arr->size(); ++i) {
    const auto v = arr->get(static_cast<unsigned int>(i));
    result.push_back(v.isString() ? v.extract<std::string>()
                                  : v.convert<std::string>());
  }
  return result;
}

std::string read_loss_function(const Poco::JSON::Object& _obj) {
  if (!_obj.has("loss_function_")) {
    throw std::runtime_error("Value named 'loss_function_' not found!");
  }
  return _obj.get("loss_function_").convert<std::string>();
}

template <class T>
T optional_value(const Poco::JSON::Object& _obj, const std::string& _key,
                 const T _default) {
  return _obj.has(_key) ? jsonutils::JSON::get_value<T>(_obj, _key) : _default;
}

size_t read_num_features(const Poco::JSON::Object& _obj) {
  const auto n =
      jsonutils::JSON::get_value<std::int32_t>(_obj, "num_features_");
  if (n < 0) {
    throw std::runtime_error(
        "KiteSpan: 'num_features_' must not be negative, got " +
        std::to_string(n) + ".");
  }
  return static_cast<size_t>(n);
}

}  // namespace

Hyperparameters::Hyperparameters(const Poco::JSON::Object& _obj)
    : aggregation_(read_aggregations(_obj)),
      delta_t_(optional_value<double>(_obj, "delta_t_", 0.0)),
      loss_function_(read_loss_function(_obj)),
      max_lag_(optional_value<size_t>(_obj, "max_lag_", 0)),
      min_df_(jsonutils::JSON::get_value<size_t>(_obj, "min_df_")),
      n_most_frequent_(
          jsonutils::JSON::get_value<size_t>(_obj, "n_most_frequent_")),
      num_features_(read_num_features(_obj)),
      num_threads_(
          jsonutils::JSON::get_value<std::int32_t>(_obj, "num_threads_")),
      sampling_factor_(optional_value<double>(_obj, "sampling_factor_", 1.0)),
      silent_(jsonutils::JSON::get_value<bool>(_obj, "silent_")),
      vocab_size_(jsonutils::JSON::get_value<size_t>(_obj, "vocab_size_")) {}

Poco::JSON::Object::Ptr Hyperparameters::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  Poco::JSON::Array::Ptr aggs(new Poco::JSON::Array());
  for (const auto& a : aggregation_) {
    aggs->add(a);
  }
  obj->set("aggregation_", aggs);
  obj->set("delta_t_", delta_t_);
  obj->set("loss_function_", loss_function_);
  obj->set("max_lag_", static_cast<Poco::UInt64>(max_lag_));
  obj->set("min_df_", static_cast<Poco::UInt64>(min_df_));
  obj->set("n_most_frequent_", static_cast<Poco::UInt64>(n_most_frequent_));
  obj->set("num_features_", static_cast<Poco::UInt64>(num_features_));
  obj->set("num_threads_", static_cast<Poco::Int32>(num_threads_));
  obj->set("sampling_factor_", sampling_factor_);
  obj->set("silent_", silent_);
  obj->set("vocab_size_", static_cast<Poco::UInt64>(vocab_size_));
  return obj;
}

}  // namespace kitespan
