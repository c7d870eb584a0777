// A worker's matches reach only the peripheral rows of its own join keys,
// scattered over the whole table: the walks of a tree read each of those rows'
// values once per column and node, at random.

#include "learners/MatchedRows.hpp"

#include <cstdint>
#include <limits>
#include <memory>

#include "learners/Matchmaker.hpp"

namespace learners {
namespace {

// Records which peripheral rows each population row matches and builds compact tables of just the
// reached rows. RowMatches::find stores one search as flat offsets, and weighted expands it into
// matches for given weights. Both copy_matched_rows overloads renumber their matches in place,
// after which these fit only the returned copy. The largest 32-bit value marks a row not yet
// copied, so tables with that many rows or more are declined.
constexpr auto none_ = std::numeric_limits<std::uint32_t>::max();

// Entry i of _rows is the source of new row i: {7, 2} gives out[0] = in[7] and out[1] = in[2].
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
        col.subroles, col.unit, col.order);
  }
  return result;
}

/// The copy of the rows that the peripheral row numbers *_ix(item) of
/// *_items reach, which become rows of the copy.
template <class Item, class Ix>
std::optional<helpers::DataFrame> copy_reached_rows(
    const helpers::DataFrame& _peripheral, std::vector<Item>* _items,
    const Ix& _ix) {
  // Both refusals come before any item is changed, so the matches still fit the original table.
  if (!_peripheral.text.empty()) {
    return std::nullopt;
  }
  const auto nrows = _peripheral.nrows();
  if (nrows >= none_) {
    return std::nullopt;
  }
  // Maps old row numbers to new ones: items 7, 2, 7 give rows {7, 2} and become 0, 1, 0.
  std::vector<std::uint32_t> position(nrows, none_);
  std::vector<size_t> rows;
  for (auto& item : *_items) {
    auto& ix = _ix(item);
    auto& at = position[ix];
    if (at == none_) {
      at = static_cast<std::uint32_t>(rows.size());
      rows.push_back(ix);
    }
    // Overwrites the item itself, so this must follow the lookup and the push_back, which need the
    // old number.
    ix = at;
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

}  // namespace

std::optional<RowMatches> RowMatches::find(
    const helpers::DataFrameView& _population,
    const helpers::DataFrame& _peripheral) {
  if (_peripheral.nrows() >= none_) {
    return std::nullopt;
  }
  RowMatches result;
  const auto nrows = _population.nrows();
  // One offset more than rows: match counts 2, 0, 3 give 0, 2, 2, 5, and the empty row has equal
  // neighbours.
  result.first.reserve(nrows + 1);
  result.first.push_back(0);
  std::vector<Match> found;
  for (size_t pos = 0; pos < nrows; ++pos) {
    Matchmaker::make_matches(_population.df(), _peripheral,
                             _population.row(pos), &found);
    for (const auto& m : found) {
      result.inputs.push_back(static_cast<std::uint32_t>(m.ix_input));
    }
    result.first.push_back(result.inputs.size());
  }
  return result;
}

std::vector<Match> RowMatches::weighted(
    const std::vector<double>& _weights) const {
  size_t num = 0;
  for (size_t pos = 0; pos < nrows(); ++pos) {
    // Written as a negation so that a NaN weight counts, just as it passes the skip test in the
    // second loop.
    if (!(_weights[pos] <= 0.0)) {
      num += first[pos + 1] - first[pos];
    }
  }
  std::vector<Match> matches;
  matches.reserve(num);
  for (size_t pos = 0; pos < nrows(); ++pos) {
    if (_weights[pos] <= 0.0) {
      continue;
    }
    for (size_t i = first[pos]; i < first[pos + 1]; ++i) {
      matches.push_back(Match{.ix_input = inputs[i], .ix_output = pos});
    }
  }
  return matches;
}

std::optional<helpers::DataFrame> copy_matched_rows(
    const helpers::DataFrame& _peripheral, std::vector<Match>* _matches) {
  return copy_reached_rows(_peripheral, _matches,
                           [](Match& _m) -> size_t& { return _m.ix_input; });
}

std::optional<helpers::DataFrame> copy_matched_rows(
    const helpers::DataFrame& _peripheral, RowMatches* _matches) {
  // Only the values of inputs change, not their number or order, so the offsets in first stay
  // valid.
  return copy_reached_rows(
      _peripheral, &_matches->inputs,
      [](std::uint32_t& _ix) -> std::uint32_t& { return _ix; });
}

}  // namespace learners
