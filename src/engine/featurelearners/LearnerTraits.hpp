#ifndef ENGINE_FEATURELEARNERS_LEARNERTRAITS_HPP_
#define ENGINE_FEATURELEARNERS_LEARNERTRAITS_HPP_

// The names and flags of one learner type that the adapter template needs.

#include "dravik/ensemble/DecisionTreeEnsemble.hpp"
#include "kitespan/Hyperparameters.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"
#include "quillan/ensemble/DecisionTreeEnsemble.hpp"
#include "schema/Subrole.hpp"
#include "vesko/ensemble/DecisionTreeEnsemble.hpp"

namespace engine {
namespace featurelearners {

/// The names and flags of one learner type that the adapter template
/// needs. Every learner offers one call shape besides:
///   void fit(const helpers::FitParams&);  (and, where the fit can hand
///     back its features, fit(const helpers::FitParams&, helpers::Features*))
///   helpers::Features transform(const helpers::TransformParams&) const;
///   std::vector<std::string> to_sql(categories, vocabulary, dialect,
///     prefix, subfeatures, sharing) const;
///   column_importances(factors, KiteSpan container) const;
///   num_features(), to_json_obj(bool), hyperparameters_ptr(),
///   peripheral_ptr(), placeholder_ptr(), population_schema(),
///   peripheral_schema(), placeholder(), peripheral(), a constructor from
///   (hyperparameters, peripheral names, placeholder), one from JSON, and
///   copies.
/// The tree learners (propositionalization_) hand the joins so marked to
/// KiteSpan, with the settings in their "propositionalization_".
template <class A>
struct LearnerTraits;

template <>
struct LearnerTraits<kitespan::algorithm::KiteSpan> {
  using Hyperparameters = kitespan::Hyperparameters;
  static constexpr const char* type_ = "KiteSpan";
  static constexpr bool supports_multiple_targets_ = true;
  static constexpr bool propositionalization_ = false;
  static constexpr const char* no_hyperparameters_ =
      "KiteSpan has no hyperparameters.";
  static constexpr schema::Subrole excluding_subrole_ =
      schema::Subrole::exclude_kitespan;
};

/// What the three tree learners share.
template <class HyperparametersType>
struct TreeLearnerTraits {
  using Hyperparameters = HyperparametersType;
  static constexpr bool supports_multiple_targets_ = false;
  static constexpr bool propositionalization_ = true;
  static constexpr const char* no_hyperparameters_ =
      "Model has no hyperparameters.";
};

template <>
struct LearnerTraits<quillan::ensemble::DecisionTreeEnsemble>
    : TreeLearnerTraits<quillan::descriptors::Hyperparameters> {
  static constexpr const char* type_ = "Quillan";
  static constexpr schema::Subrole excluding_subrole_ =
      schema::Subrole::exclude_quillan;
};

template <>
struct LearnerTraits<dravik::ensemble::DecisionTreeEnsemble>
    : TreeLearnerTraits<dravik::Hyperparameters> {
  static constexpr const char* type_ = "Dravik";
  static constexpr schema::Subrole excluding_subrole_ =
      schema::Subrole::exclude_dravik;
};

template <>
struct LearnerTraits<vesko::ensemble::DecisionTreeEnsemble>
    : TreeLearnerTraits<vesko::Hyperparameters> {
  static constexpr const char* type_ = "Vesko";
  static constexpr schema::Subrole excluding_subrole_ =
      schema::Subrole::exclude_vesko;
};

}  // namespace featurelearners
}  // namespace engine

#endif  // ENGINE_FEATURELEARNERS_LEARNERTRAITS_HPP_
