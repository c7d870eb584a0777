#ifndef SCHEMA_SUBROLE_HPP_
#define SCHEMA_SUBROLE_HPP_

// Markers a user attaches to a column to include it in, restrict it to or
// exclude it from particular preprocessors, learners or predictors.

#include <cstdint>

namespace schema {

/// Markers a user attaches to a column to include it in, restrict it to or
/// exclude it from particular preprocessors, learners or predictors.
enum class Subrole : std::int32_t {
  compare_only = 0,
  email = 1,
  email_only = 2,
  exclude_category_trimmer = 3,
  exclude_kitespan = 4,
  exclude_feature_learners = 5,
  exclude_imputation = 6,
  exclude_mapping = 7,
  exclude_quillan = 8,
  exclude_predictors = 9,
  exclude_preprocessors = 10,
  exclude_dravik = 11,
  exclude_vesko = 12,
  exclude_seasonal = 13,
  exclude_text_field_splitter = 14,
  substring = 15,
  substring_only = 16
};

}  // namespace schema

#endif  // SCHEMA_SUBROLE_HPP_
