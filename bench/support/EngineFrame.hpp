// The engine's data frame over a generated table, for the benchmarks that fit
// whole pipelines on the star schema.

#ifndef BENCH_SUPPORT_ENGINEFRAME_HPP_
#define BENCH_SUPPORT_ENGINEFRAME_HPP_

#include <algorithm>
#include <string>

#include "engine/containers/DataFrame.hpp"
#include "support/StarSnowflake.hpp"

namespace bench {

/// The engine's frame over the plain columns; category codes are their own
/// strings in _categories.
inline engine::containers::DataFrame engine_frame(
    const bench::models::RawTable& _table,
    const fct::Ref<engine::containers::Encoding>& _cats) {
  using engine::containers::DataFrame;
  DataFrame df;
  df.set_name(_table.name);
  for (const auto& [name, v] : _table.join_keys) {
    DataFrame::IntColumn col(nullptr, v.size());
    std::copy(v.begin(), v.end(), col.data());
    col.set_name(name);
    df.add_int_column(col, "join_key");
  }
  for (const auto& [name, v] : _table.categoricals) {
    DataFrame::IntColumn col(nullptr, v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      col[i] = (*_cats)[std::to_string(v[i])];
    }
    col.set_name(name);
    df.add_int_column(col, "categorical");
  }
  const auto floats = [&df](const auto& _cols, const std::string& _role) {
    for (const auto& [name, v] : _cols) {
      DataFrame::FloatColumn col(nullptr, v.size());
      std::copy(v.begin(), v.end(), col.data());
      col.set_name(name);
      df.add_float_column(col, _role);
    }
  };
  floats(_table.time_stamps, "time_stamp");
  floats(_table.numericals, "numerical");
  floats(_table.targets, "target");
  return df;
}

}  // namespace bench

#endif  // BENCH_SUPPORT_ENGINEFRAME_HPP_
