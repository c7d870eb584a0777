// The settings that every tree and node reads while it searches.

#include "quillan/Hyperparameters.hpp"

#include <cmath>
#include <stdexcept>

#include "jsonutils/JSON.hpp"

namespace quillan {
namespace descriptors {
namespace {

using jsonutils::JSON;

/// A size read as a signed integer; negative values are refused by name.
size_t non_negative(const Poco::JSON::Object& _obj, const std::string& _key) {
  const auto value = JSON::get_value<int>(_obj, _key);
  if (value < 0) {
    throw std::runtime_error("'" + _key + "' must not be negative.");
  }
  return static_cast<size_t>(value);
}

double finite(const Poco::JSON::Object& _obj, const std::string& _key) {
  const auto value = JSON::get_value<double>(_obj, _key);
  if (!std::isfinite(value)) {
    throw std::runtime_error("'" + _key + "' must be a finite number.");
  }
  return value;
}

/// _obj after the checks that a stored record, whose bounds are not checked
/// when it is loaded, may fail.
const Poco::JSON::Object& checked(const Poco::JSON::Object& _obj) {
  finite(_obj, "delta_t_");
  const auto grid_factor = finite(_obj, "grid_factor_");
  non_negative(_obj, "max_length_");
  non_negative(_obj, "min_num_samples_");
  if (grid_factor < 0.0) {
    throw std::runtime_error("'grid_factor_' must not be negative.");
  }
  return _obj;
}

}  // namespace

Hyperparameters::Hyperparameters(const Poco::JSON::Object& _obj)
    : QuillanRecord(QuillanRecord::read(checked(_obj))),
      tree_hyperparameters_(std::make_shared<const TreeHyperparameters>(
          static_cast<const QuillanRecord&>(*this))) {}

size_t Hyperparameters::num_selected_features() const {
  const auto s = share_selected_features_;
  if (s <= 0.0 || s >= 1.0) {
    return num_features_;
  }
  const auto n = static_cast<size_t>(s * static_cast<double>(num_features_));
  return n == 0 ? 1 : n;
}

Poco::JSON::Object::Ptr Hyperparameters::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  write(obj.get());
  return obj;
}

}  // namespace descriptors
}  // namespace quillan
