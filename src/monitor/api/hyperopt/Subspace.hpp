// A subspace of a search: the ranges of the keys of one element's record.
#ifndef MONITOR_API_HYPEROPT_SUBSPACE_HPP_
#define MONITOR_API_HYPEROPT_SUBSPACE_HPP_

#include <cstdint>
#include <string>

#include "monitor/api/commands/Commands.hpp"

namespace monitor::api::hyperopt {

/// A parameter subspace: parameter key of one element's record -> [min, max].
/// The setters of each kind's keys (Subspaces.generated.hpp) are written
/// from the record table's tune column.
class Subspace {
 public:
  Subspace() : cmd_(commands::json::new_object()) {}
  const commands::Subspace& cmd() const { return cmd_; }

 protected:
  void set_int(const std::string& _key, std::int64_t _min, std::int64_t _max);
  void set_real(const std::string& _key, double _min, double _max);

 private:
  commands::Subspace cmd_;
};

/// A subspace of a feature learner of the base pipeline.
class FeatureLearnerSubspace : public Subspace {};

/// A subspace of a predictor of the base pipeline.
class PredictorSubspace : public Subspace {};

}  // namespace monitor::api::hyperopt

#endif  // MONITOR_API_HYPEROPT_SUBSPACE_HPP_
