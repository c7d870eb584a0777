#include "learners/MatchedRows.hpp"

#include <cstdint>
#include <limits>
#include <memory>

namespace learners {
namespace {

template <class T>
std::vector<helpers::Column<T>> copy_rows(
    const std::vector<helpers::Column<T>>& _columns,
    const std::vector<size_t>& _rows) {
  std::vector<helpers::Column<T>> result;
  result.reserve(_columns.size());
  for (const auto& col : _columns) {
    auto values = std::make_shared<std::vector<T>>(_rows.size());
    const T* in = col.data_ptr;
    T* out = values->data();
    for (size_t i = 0; i < _rows.size(); ++i) {
      out[i] = in[_rows[i]];
    }
    result.emplace_back(
        std::shared_ptr<const std::vector<T>>(std::move(values)), col.name,
        col.subroles, col.unit);
  }
  return result;
}

}  // namespace

std::optional<helpers::DataFrame> copy_matched_rows(
    const helpers::DataFrame& _peripheral, std::vector<Match>* _matches) {
  if (!_peripheral.text.empty()) {
    return std::nullopt;
  }
  constexpr auto none = std::numeric_limits<std::uint32_t>::max();
  const auto nrows = _peripheral.nrows();
  if (nrows >= none) {
    return std::nullopt;
  }
  std::vector<std::uint32_t> position(nrows, none);
  std::vector<size_t> rows;
  for (auto& m : *_matches) {
    auto& at = position[m.ix_input];
    if (at == none) {
      at = static_cast<std::uint32_t>(rows.size());
      rows.push_back(m.ix_input);
    }
    m.ix_input = at;
  }
  return helpers::DataFrame(helpers::DataFrameParams{
      .categoricals = copy_rows(_peripheral.categoricals, rows),
      .discretes = copy_rows(_peripheral.discretes, rows),
      .join_keys = copy_rows(_peripheral.join_keys, rows),
      .name = _peripheral.name,
      .numericals = copy_rows(_peripheral.numericals, rows),
      .targets = copy_rows(_peripheral.targets, rows),
      .time_stamps = copy_rows(_peripheral.time_stamps, rows)});
}

}  // namespace learners
