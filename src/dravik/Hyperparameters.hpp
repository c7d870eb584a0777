#ifndef DRAVIK_HYPERPARAMETERS_HPP_
#define DRAVIK_HYPERPARAMETERS_HPP_

// The settings of the Dravik learner, read from its JSON command and never
// changed afterwards (ensemble, trees, nodes and losses share them through a
// pointer to const).

#include <Poco/JSON/Object.h>

#include <cstddef>

#include "dravik/DravikRecord.generated.hpp"
#include "kitespan/Hyperparameters.hpp"
#include "learners/TreeHyperparameters.hpp"

namespace dravik {

/// The settings of the Dravik learner, read from its JSON command and never
/// changed afterwards (ensemble, trees, nodes and losses share them through
/// a pointer to const). The members are those of the tree learners' shared
/// record and of its own (DravikRecord, written from the record table):
/// with "allow_null_weights_", AVG trees also try candidates in which one
/// side's matches drop out.
struct Hyperparameters
    : public learners::TreeHyperparameters<kitespan::Hyperparameters>,
      public DravikRecord {
  /// Reads the settings. Required keys fail with "Value named '<key>' not
  /// found!"; negative "num_features_" or "num_subfeatures_" are refused.
  explicit Hyperparameters(const Poco::JSON::Object& _obj);

  /// All keys, "propositionalization_" only when set.
  Poco::JSON::Object::Ptr to_json_obj() const;

  /// The number of features that the selection keeps.
  size_t num_selected_features() const;
};

}  // namespace dravik

#endif  // DRAVIK_HYPERPARAMETERS_HPP_
