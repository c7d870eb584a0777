#ifndef ENGINE_FEATURELEARNERS_LEARNERTRAITS_HPP_
#define ENGINE_FEATURELEARNERS_LEARNERTRAITS_HPP_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dravik/ensemble/DecisionTreeEnsemble.hpp"
#include "schema/ColumnDescription.hpp"
#include "helpers/Features.hpp"
#include "helpers/FitParams.hpp"
#include "schema/Subrole.hpp"
#include "helpers/TransformParams.hpp"
#include "kitespan/Hyperparameters.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"
#include "kitespan/subfeatures/KiteSpanContainer.hpp"
#include "quillan/ensemble/DecisionTreeEnsemble.hpp"
#include "vesko/ensemble/DecisionTreeEnsemble.hpp"

namespace engine {
namespace featurelearners {

/// What the adapter template needs to know of one learner type: its name,
/// its settings, the subrole that excludes columns from it, and how its
/// operations are called. The tree learners add their own specialisations
/// with propositionalization_ set and, in addition,
///   static std::shared_ptr<const kitespan::Hyperparameters>
///   propositionalization(const Hyperparameters&);
/// (their "propositionalization_" settings, null when absent); their
/// column_importances and to_sql receive the adapter's container. The
/// learner type offers hyperparameters_ptr(), peripheral_ptr(),
/// placeholder_ptr(), population_schema(), peripheral_schema(),
/// placeholder(), peripheral(), to_json_obj(bool), a constructor from
/// (hyperparameters, peripheral names, placeholder), one from JSON, and
/// copies.
template <class A>
struct LearnerTraits;

template <>
struct LearnerTraits<kitespan::algorithm::KiteSpan> {
  using Learner = kitespan::algorithm::KiteSpan;
  using Hyperparameters = kitespan::Hyperparameters;

  static constexpr const char* type_ = "KiteSpan";
  static constexpr bool supports_multiple_targets_ = true;
  /// KiteSpan writes its own subfeatures; it never runs the
  /// propositionalization of the tree learners.
  static constexpr bool propositionalization_ = false;
  static constexpr const char* no_hyperparameters_ =
      "KiteSpan has no hyperparameters.";
  static constexpr helpers::Subrole excluding_subrole_ =
      helpers::Subrole::exclude_kitespan;

  static std::shared_ptr<const kitespan::Hyperparameters> propositionalization(
      const Hyperparameters&) {
    return nullptr;
  }

  static size_t num_features(const Learner& _learner) {
    return _learner.num_features();
  }

  static void fit(Learner* _learner, const helpers::FitParams& _params) {
    _learner->fit(_params, false);
  }

  /// The same, handing back into *_kept the values of the kept features on
  /// the training rows when the fit computed them (else leaving it empty).
  static void fit(Learner* _learner, const helpers::FitParams& _params,
                  helpers::Features* _kept) {
    _learner->fit(_params, false, _kept);
  }

  static helpers::Features transform(const Learner& _learner,
                                     const helpers::TransformParams& _params) {
    return _learner.transform(_params, nullptr, false);
  }

  static std::map<helpers::ColumnDescription, double> column_importances(
      const Learner& _learner, const std::vector<double>& _factors,
      const std::shared_ptr<const kitespan::subfeatures::KiteSpanContainer>&) {
    return _learner.column_importances(_factors, false);
  }

  static std::vector<std::string> to_sql(
      const Learner& _learner, const helpers::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const bool _subfeatures) {
    return _learner.to_sql(_categories, _vocabulary, _dialect, _prefix, 0,
                           _subfeatures);
  }
};

template <>
struct LearnerTraits<quillan::ensemble::DecisionTreeEnsemble> {
  using Learner = quillan::ensemble::DecisionTreeEnsemble;
  using Hyperparameters = quillan::descriptors::Hyperparameters;

  static constexpr const char* type_ = "Quillan";
  static constexpr bool supports_multiple_targets_ = false;
  static constexpr bool propositionalization_ = true;
  static constexpr const char* no_hyperparameters_ =
      "Model has no hyperparameters.";
  static constexpr helpers::Subrole excluding_subrole_ =
      helpers::Subrole::exclude_quillan;

  static std::shared_ptr<const kitespan::Hyperparameters> propositionalization(
      const Hyperparameters& _hyperparameters) {
    return _hyperparameters.propositionalization_;
  }

  static size_t num_features(const Learner& _learner) {
    return _learner.num_features();
  }

  static void fit(Learner* _learner, const helpers::FitParams& _params) {
    _learner->fit(_params);
  }

  static helpers::Features transform(const Learner& _learner,
                                     const helpers::TransformParams& _params) {
    return _learner.transform(_params);
  }

  static std::map<helpers::ColumnDescription, double> column_importances(
      const Learner& _learner, const std::vector<double>& _factors,
      const std::shared_ptr<const kitespan::subfeatures::KiteSpanContainer>&
          _container) {
    return _learner.column_importances(_factors, _container);
  }

  static std::vector<std::string> to_sql(
      const Learner& _learner, const helpers::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const bool) {
    const auto categories = [&_categories](const std::int32_t _c) {
      const auto text = _categories.at(static_cast<size_t>(_c));
      return text.is_null() ? std::string("NULL") : text.str();
    };
    return _learner.to_sql(_dialect, _prefix, categories, _vocabulary);
  }
};

/// What the boosted tree learners Dravik and Vesko share: one ensemble per
/// target, trees beside the KiteSpan features of the joins marked for
/// propositionalization.
template <class LearnerType, class HyperparametersType>
struct TreeEnsembleTraits {
  using Learner = LearnerType;
  using Hyperparameters = HyperparametersType;

  static constexpr bool supports_multiple_targets_ = false;
  static constexpr bool propositionalization_ = true;
  static constexpr const char* no_hyperparameters_ =
      "Model has no hyperparameters.";

  static std::shared_ptr<const kitespan::Hyperparameters> propositionalization(
      const Hyperparameters& _hyperparameters) {
    return _hyperparameters.propositionalization_;
  }

  static size_t num_features(const Learner& _learner) {
    return _learner.num_features();
  }

  static void fit(Learner* _learner, const helpers::FitParams& _params) {
    _learner->fit(_params);
  }

  static helpers::Features transform(const Learner& _learner,
                                     const helpers::TransformParams& _params) {
    return _learner.transform(_params);
  }

  static std::map<helpers::ColumnDescription, double> column_importances(
      const Learner& _learner, const std::vector<double>& _factors,
      const std::shared_ptr<const kitespan::subfeatures::KiteSpanContainer>&
          _container) {
    return _learner.column_importances(_factors, _container, false);
  }

  static std::vector<std::string> to_sql(
      const Learner& _learner, const helpers::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const bool _subfeatures) {
    return _learner.to_sql(_categories, _vocabulary, _dialect, _prefix, 0,
                           _subfeatures);
  }
};

/// Dravik: gradient-boosted relational trees.
template <>
struct LearnerTraits<dravik::ensemble::DecisionTreeEnsemble>
    : TreeEnsembleTraits<dravik::ensemble::DecisionTreeEnsemble,
                         dravik::Hyperparameters> {
  static constexpr const char* type_ = "Dravik";
  static constexpr helpers::Subrole excluding_subrole_ =
      helpers::Subrole::exclude_dravik;
};

/// Vesko: relational model trees with linear leaves.
template <>
struct LearnerTraits<vesko::ensemble::DecisionTreeEnsemble>
    : TreeEnsembleTraits<vesko::ensemble::DecisionTreeEnsemble,
                         vesko::Hyperparameters> {
  static constexpr const char* type_ = "Vesko";
  static constexpr helpers::Subrole excluding_subrole_ =
      helpers::Subrole::exclude_vesko;
};

}  // namespace featurelearners
}  // namespace engine

#endif  // ENGINE_FEATURELEARNERS_LEARNERTRAITS_HPP_
