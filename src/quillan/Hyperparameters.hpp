#ifndef QUILLAN_HYPERPARAMETERS_HPP_
#define QUILLAN_HYPERPARAMETERS_HPP_

// The settings that every tree and node reads while it searches.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <memory>

#include "quillan/QuillanRecord.generated.hpp"

namespace quillan {
namespace descriptors {

struct Hyperparameters;

/// The settings that every tree and node reads while it searches: the
/// learner's record itself, so that no setting is copied by hand.
struct TreeHyperparameters : QuillanRecord {
  /// The tree's part of a learner's record.
  explicit TreeHyperparameters(const QuillanRecord& _record)
      : QuillanRecord(_record) {}
};

/// Every setting of one Quillan learner; immutable after construction. The
/// members are those of its record (QuillanRecord, written from the record
/// table), the trees' among them also in `tree_hyperparameters_`.
struct Hyperparameters : QuillanRecord {
  /// Reads the settings: "delta_t_" and "grid_factor_" must be finite,
  /// "max_length_", "min_num_samples_" and "grid_factor_" not negative.
  explicit Hyperparameters(const Poco::JSON::Object& _obj);

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// The number of features that feature selection keeps.
  size_t num_selected_features() const;

  std::shared_ptr<const TreeHyperparameters> tree_hyperparameters_;
};

}  // namespace descriptors
}  // namespace quillan

#endif  // QUILLAN_HYPERPARAMETERS_HPP_
