#ifndef KITESPAN_HYPERPARAMETERS_HPP_
#define KITESPAN_HYPERPARAMETERS_HPP_

// The settings of the KiteSpan learner, read from its JSON command and never
// changed afterwards (the learner shares them through a pointer to const).

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kitespan {

/// The settings of the KiteSpan learner, read from its JSON command and
/// never changed afterwards (the learner shares them through a pointer to
/// const).
struct Hyperparameters {
  /// Reads the settings; a negative "num_features_" is refused.
  explicit Hyperparameters(const Poco::JSON::Object& _obj);

  ~Hyperparameters() = default;

  /// All eleven keys.
  Poco::JSON::Object::Ptr to_json_obj() const;

  /// Aggregation names, in the order in which candidates are made; "COUNT"
  /// anywhere switches on the count of the matched rows.
  const std::vector<std::string> aggregation_;

  /// Width of one lag window, in seconds.
  const double delta_t_;

  /// The loss of the pipeline ("SquareLoss" is regression).
  const std::string loss_function_;

  /// Number of lag windows.
  const size_t max_lag_;

  /// Minimum document frequency of the text vocabularies.
  const size_t min_df_;

  /// Number of most frequent categories that become conditions.
  const size_t n_most_frequent_;

  /// Number of features kept after scoring.
  const size_t num_features_;

  /// Worker threads; 0 or less chooses them from the machine.
  const std::int32_t num_threads_;

  /// Share of the population rows on which candidates are scored.
  const double sampling_factor_;

  /// No progress messages when set.
  const bool silent_;

  /// Size limit of the text vocabularies.
  const size_t vocab_size_;
};

}  // namespace kitespan

#endif  // KITESPAN_HYPERPARAMETERS_HPP_
