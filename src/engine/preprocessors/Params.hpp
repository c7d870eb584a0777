#ifndef ENGINE_PREPROCESSORS_PARAMS_HPP_
#define ENGINE_PREPROCESSORS_PARAMS_HPP_

// The arguments of a preprocessor's fit and transform.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"
#include "helpers/Placeholder.hpp"
#include "logging/AbstractLogger.hpp"

namespace engine {
namespace preprocessors {

/// The arguments of a preprocessor's fit. The categories are writable: the
/// fit's own local encoding layered over the global one.
struct FitParams {
  fct::Ref<containers::Encoding> categories;

  /// Where progress goes; may be null.
  std::shared_ptr<const logging::AbstractLogger> logger;

  /// The preprocessor's share of the progress bar, in percent.
  std::size_t logging_begin = 0;
  std::size_t logging_end = 100;

  std::vector<containers::DataFrame> peripheral_dfs;

  /// The names of the peripheral tables of the data model.
  std::vector<std::string> peripheral_names;

  helpers::Placeholder placeholder;

  containers::DataFrame population_df;
};

/// The arguments of a transform: as for the fit. The categories are the
/// transform's own local encoding layered over the global one: codes of the
/// fit are looked up, and a preprocessor that makes categories of texts
/// (Substring, EmailDomain) gives a text new to the project a code of its
/// own there, so that its value is a category whatever texts the project
/// encoded before, as in the exported SQL.
struct TransformParams {
  fct::Ref<containers::Encoding> categories;

  std::shared_ptr<const logging::AbstractLogger> logger;

  std::size_t logging_begin = 0;
  std::size_t logging_end = 100;

  std::vector<containers::DataFrame> peripheral_dfs;

  std::vector<std::string> peripheral_names;

  helpers::Placeholder placeholder;

  containers::DataFrame population_df;

  /// The transform that a preprocessor which fits through its own transform
  /// runs at the end of its fit: the second half of the fit's progress.
  static TransformParams from_fit(const FitParams& _params) {
    return TransformParams{
        .categories = _params.categories,
        .logger = _params.logger,
        .logging_begin = (_params.logging_begin + _params.logging_end) / 2,
        .logging_end = _params.logging_end,
        .peripheral_dfs = _params.peripheral_dfs,
        .peripheral_names = _params.peripheral_names,
        .placeholder = _params.placeholder,
        .population_df = _params.population_df};
  }
};

}  // namespace preprocessors
}  // namespace engine

#endif  // ENGINE_PREPROCESSORS_PARAMS_HPP_
