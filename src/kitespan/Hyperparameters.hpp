#ifndef KITESPAN_HYPERPARAMETERS_HPP_
#define KITESPAN_HYPERPARAMETERS_HPP_

// The settings of the KiteSpan learner, read from its JSON command and never
// changed afterwards (the learner shares them through a pointer to const).

#include <Poco/JSON/Object.h>

#include "kitespan/KiteSpanRecord.generated.hpp"

namespace kitespan {

/// The settings of the KiteSpan learner, read from its JSON command and
/// never changed afterwards (the learner shares them through a pointer to
/// const). The members are those of its record (KiteSpanRecord, written
/// from the record table): "aggregation_" in the order in which candidates
/// are made ("COUNT" anywhere switches on the count of the matched rows),
/// "num_threads_" 0 or less chooses the threads from the machine.
struct Hyperparameters : KiteSpanRecord {
  /// Reads the settings; a negative "num_features_" is refused.
  explicit Hyperparameters(const Poco::JSON::Object& _obj);

  ~Hyperparameters() = default;

  /// All eleven keys.
  Poco::JSON::Object::Ptr to_json_obj() const;
};

}  // namespace kitespan

#endif  // KITESPAN_HYPERPARAMETERS_HPP_
