#ifndef QUILLAN_HYPERPARAMETERS_HPP_
#define QUILLAN_HYPERPARAMETERS_HPP_

// The settings that every tree and node reads while it searches.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kitespan/Hyperparameters.hpp"

namespace quillan {
namespace descriptors {

/// The settings that every tree and node reads while it searches.
struct TreeHyperparameters {
  explicit TreeHyperparameters(const Poco::JSON::Object& _obj);

  bool allow_sets_;
  double delta_t_;
  double grid_factor_;
  size_t max_length_;
  size_t min_num_samples_;
  double regularization_;
  double share_conditions_;
};

/// Every setting of one Quillan learner; immutable after construction.
struct Hyperparameters {
  explicit Hyperparameters(const Poco::JSON::Object& _obj);

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// The number of features that feature selection keeps.
  size_t num_selected_features() const;

  std::vector<std::string> aggregation_;
  bool include_categorical_;
  std::string loss_function_;
  size_t min_df_;
  size_t num_features_;
  size_t num_subfeatures_;
  size_t num_threads_;
  std::shared_ptr<const kitespan::Hyperparameters> propositionalization_;
  bool round_robin_;
  double sampling_factor_;
  std::uint32_t seed_;
  double share_aggregations_;
  double share_selected_features_;
  double shrinkage_;
  bool silent_;
  std::shared_ptr<const TreeHyperparameters> tree_hyperparameters_;
  size_t vocab_size_;
};

}  // namespace descriptors
}  // namespace quillan

#endif  // QUILLAN_HYPERPARAMETERS_HPP_
