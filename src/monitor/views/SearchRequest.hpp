#ifndef MONITOR_VIEWS_SEARCHREQUEST_HPP_
#define MONITOR_VIEWS_SEARCHREQUEST_HPP_

// The request of the search form, checked before anything is registered: its
// keys, their types and the ranges of the space against the bounds of the
// records they search.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitor/api/commands/Commands.hpp"

/// The request of the search form, checked before anything is registered:
/// its keys, their types and the ranges of the space against the bounds of
/// the records they search.
namespace monitor::views {

/// The most iterations one search may run.
inline constexpr std::int64_t MAX_SEARCH_ITERATIONS = 10000;

/// The fewest iterations a search of the form can run: it starts with
/// n_iter * 0.8 (rounded) points drawn at random, and its surrogate needs
/// two of them before it guides the search (one iteration would fail at
/// once).
inline constexpr std::int64_t MIN_SEARCH_ITERATIONS = 2;

/// A request that its sender can mend (answered 400): a body that is no
/// JSON object, an unknown key, a value of the wrong type or out of range,
/// a space that does not fit the pipeline.
struct BadSearchRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct SearchRequest {
  std::string project_;
  std::string pipeline_;
  std::int64_t n_iter_ = 0;
  std::string score_ = "rmse";
  std::string population_training_;
  std::string population_validation_;
  std::vector<std::string> peripheral_;
  api::commands::Space space_;
};

/// Reads {"project", "pipeline", "n_iter", "score", "population_training",
/// "population_validation", "peripheral", "space"}; throws a clear error on
/// an unknown key, a value of the wrong type, a number of iterations
/// outside MIN_SEARCH_ITERATIONS to MAX_SEARCH_ITERATIONS, an unknown score, or
/// a space that is not an object of the lists "feature_learners_",
/// "feature_selectors_" and "predictors_" of objects. Every such error is
/// a BadSearchRequest.
SearchRequest parse_search_request(const std::string& _body);

/// Checks each range of the space against the record it searches (the
/// base pipeline's element at its place, by its "type_"): the key must be
/// one of the record's numbers, the range two finite numbers, low before
/// high, both within the record's bounds and whole for whole numbers.
/// Throws one BadSearchRequest that names every fault.
void check_space(const api::commands::Space& _space,
                 const api::commands::Pipeline& _base);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_SEARCHREQUEST_HPP_
