#ifndef VESKO_HYPERPARAMETERS_HPP_
#define VESKO_HYPERPARAMETERS_HPP_

// The settings of one Vesko learner, as the user gives them in JSON.

#include <Poco/JSON/Object.h>

#include "kitespan/Hyperparameters.hpp"
#include "learners/TreeHyperparameters.hpp"
#include "vesko/VeskoRecord.generated.hpp"

namespace vesko {

/// The settings of one Vesko learner, as the user gives them in JSON.
/// Shared read-only by the ensemble, its trees, nodes and losses. The
/// members are those of the tree learners' shared record and of its own
/// (VeskoRecord, written from the record table): with "allow_avg_", AVG
/// candidates are built beside the SUM ones.
struct Hyperparameters
    : public learners::TreeHyperparameters<kitespan::Hyperparameters>,
      public VeskoRecord {
  /// Reads the settings; every key but "min_df_", "vocab_size_" and
  /// "propositionalization_" is required. Negative numbers of features or
  /// subfeatures are refused.
  explicit Hyperparameters(const Poco::JSON::Object& _obj);

  /// All keys ("propositionalization_" only when set).
  Poco::JSON::Object::Ptr to_json_obj() const;
};

}  // namespace vesko

#endif  // VESKO_HYPERPARAMETERS_HPP_
