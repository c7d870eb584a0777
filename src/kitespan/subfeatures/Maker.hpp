#ifndef KITESPAN_SUBFEATURES_MAKER_HPP_
#define KITESPAN_SUBFEATURES_MAKER_HPP_

// Fits and applies the tree of KiteSpan models over the joins that the data
// model marks for propositionalization: at every level one model over the
// flagged joined tables; the unflagged joined tables with joins of their own
// get a level of their own.

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "helpers/FeatureContainer.hpp"
#include "helpers/TableHolder.hpp"
#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "kitespan/subfeatures/MakerParams.hpp"

namespace kitespan {
namespace subfeatures {

/// Fits and applies the tree of KiteSpan models over the joins that the
/// data model marks for propositionalization: at every level one model over
/// the flagged joined tables; the unflagged joined tables with joins of
/// their own get a level of their own.
class Maker {
 public:
  using Features = std::shared_ptr<const std::vector<helpers::Column<double>>>;
  using Subcontainers = std::shared_ptr<
      const std::vector<std::optional<helpers::FeatureContainer>>>;

  static std::pair<std::shared_ptr<const KiteSpanContainer>,
                   helpers::FeatureContainer>
  fit(const MakerParams& _params);

  static helpers::FeatureContainer transform(const MakerParams& _params);

  static std::shared_ptr<const KiteSpanContainer> fit_kite_span_container(
      const helpers::TableHolder& _holder, const MakerParams& _params);

  static std::shared_ptr<const KiteSpanContainer::Subcontainers>
  make_subcontainers(const helpers::TableHolder& _holder,
                     const MakerParams& _params);

  /// The placeholder of the flagged joined tables; null when none is.
  static std::shared_ptr<const helpers::Placeholder> make_placeholder(
      const MakerParams& _params);

  static MakerParams make_params(const MakerParams& _params, const size_t _n);

  static size_t find_peripheral_ix(const MakerParams& _params, const size_t _n);

  static Features transform_make_features(const MakerParams& _params);

  static Subcontainers transform_make_subcontainers(const MakerParams& _params);
};

}  // namespace subfeatures
}  // namespace kitespan

#endif  // KITESPAN_SUBFEATURES_MAKER_HPP_
