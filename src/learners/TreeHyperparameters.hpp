#ifndef LEARNERS_TREEHYPERPARAMETERS_HPP_
#define LEARNERS_TREEHYPERPARAMETERS_HPP_

// The settings that the boosted relational tree learners (Dravik, Vesko) share,
// read from their JSON command and never changed afterwards.

#include <Poco/JSON/Object.h>

#include <string>

#include "learners/HyperparameterReading.hpp"
#include "learners/TreeRecord.generated.hpp"

namespace learners {

/// The settings that the boosted relational tree learners (Dravik, Vesko)
/// share, read from their JSON command and never changed afterwards. The
/// members are those of their shared record (TreeRecord, written from the
/// record tables): "num_threads_" 0 or less lets the learner choose,
/// "sampling_factor_" 0 takes every row with weight 1, and
/// "propositionalization_" (of type Propositionalization, the settings of
/// the joins that KiteSpan handles) may be null.
template <class Propositionalization>
struct TreeHyperparameters : TreeRecord<Propositionalization> {
  /// Reads the settings: every key but "min_df_", "vocab_size_" and
  /// "propositionalization_" is required ("Value named '<key>' not
  /// found!"); negative numbers of features or subfeatures are refused,
  /// naming _learner.
  TreeHyperparameters(const Poco::JSON::Object& _obj,
                      const std::string& _learner)
      : TreeRecord<Propositionalization>(
            TreeRecord<Propositionalization>::read(checked(_obj, _learner))) {}

 private:
  /// _obj after refusing negative numbers of features or subfeatures, which
  /// a stored record may hold (its bounds are not checked when it is
  /// loaded).
  static const Poco::JSON::Object& checked(const Poco::JSON::Object& _obj,
                                           const std::string& _learner) {
    for (const char* key : {"num_features_", "num_subfeatures_"}) {
      if (_obj.has(key)) {
        hyperparameters::non_negative(_obj, key, _learner);
      }
    }
    return _obj;
  }
};

}  // namespace learners

#endif  // LEARNERS_TREEHYPERPARAMETERS_HPP_
