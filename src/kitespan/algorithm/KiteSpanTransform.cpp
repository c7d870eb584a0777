#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kitespan/algorithm/Aggregator.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"
#include "learners/Matchmaker.hpp"
#include "learners/ThreadDriver.hpp"

namespace kitespan {
namespace algorithm {
namespace {

/// The rows between two progress lines.
constexpr size_t block_size_ = 5000;

}  // namespace

helpers::Features KiteSpan::transform(const helpers::TransformParams& _params,
                                      const Rows& _rows,
                                      const bool _as_subfeatures) const {
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "Population table needs to contain at least some data!");
  }

  const auto ordered = order_rows(_params.population, _rows);

  // One holder, and so one time-stamp index per join, for all workers.
  const auto holder = make_table_holder(
      _params.peripheral, helpers::DataFrameView(_params.population, ordered),
      _params.word_indices);

  return transform(_params, holder, ordered, _as_subfeatures);
}

helpers::Features KiteSpan::transform(const helpers::TransformParams& _params,
                                      const helpers::TableHolder& _holder,
                                      const Rows& _ordered,
                                      const bool _as_subfeatures) const {
  const auto subfeatures = build_subfeatures(_params, _ordered);

  if (_params.logger) {
    _params.logger->log(_as_subfeatures ? "KiteSpan: Building subfeatures..."
                                        : "KiteSpan: Building features...");
  }

  helpers::Features result(_params.population.nrows(), _params.index.size(),
                           _params.temp_dir);

  spawn_threads(_params, _holder, subfeatures, _ordered, &result);

  return result;
}

KiteSpan::Rows KiteSpan::make_rownums(const size_t _k, const size_t _d,
                                      const size_t _nrows, const Rows& _rows) {
  const auto n = _rows ? _rows->size() : _nrows;
  const auto chunk = n / _d;
  const auto begin = _k * chunk;
  const auto end = (_k + 1 == _d) ? n : (_k + 1) * chunk;
  auto slice = std::make_shared<std::vector<size_t>>();
  slice->reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    slice->push_back(_rows ? (*_rows)[i] : i);
  }
  return slice;
}

KiteSpan::Rows KiteSpan::order_rows(const helpers::DataFrame& _population,
                                    const Rows& _rows) const {
  auto rows = std::make_shared<std::vector<size_t>>();
  if (_rows) {
    *rows = *_rows;
  } else {
    rows->resize(_population.nrows());
    for (size_t i = 0; i < rows->size(); ++i) {
      (*rows)[i] = i;
    }
  }
  const auto& ph = placeholder();
  if (ph.joined_tables_.empty()) {
    return rows;
  }
  const auto& keys = _population.join_keys.at(
      _population.find_ix_join_key(ph.join_keys_used_.at(0), staging_colname));
  const auto& ts_name = ph.time_stamps_used_.at(0);
  const helpers::Column<double>* ts = nullptr;
  if (!ts_name.empty()) {
    ts = &_population.time_stamps.at(
        _population.find_ix_time_stamp(ts_name, staging_colname));
  }
  // By join key, then time stamp (NaN last), then row number: a strict weak
  // order.
  std::sort(rows->begin(), rows->end(), [&](const size_t a, const size_t b) {
    if (keys[a] != keys[b]) {
      return keys[a] < keys[b];
    }
    if (ts) {
      const double x = (*ts)[a];
      const double y = (*ts)[b];
      if (std::isnan(x) != std::isnan(y)) {
        return std::isnan(y);
      }
      if (x != y && !std::isnan(x)) {
        return x < y;
      }
    }
    return a < b;
  });
  return rows;
}

KiteSpan::WorkUnits KiteSpan::make_work_units(const size_t _nrows,
                                              const size_t _ncols,
                                              const size_t _workers) {
  // Small blocks of rows, many more than workers, so that a worker that meets
  // the rows of a key with long windows does not hold up the others; with few
  // rows the features are split, too, so that every worker gets a share.
  const size_t wanted = std::max<size_t>(_workers * 16, 1);
  const auto rows_per_block =
      std::clamp<size_t>(_nrows / wanted, 1, max_rows_per_unit_);
  const auto nblocks = (_nrows + rows_per_block - 1) / rows_per_block;
  size_t groups = 1;
  if (_workers > 1 && nblocks < wanted && _ncols > 1) {
    groups =
        std::min(_ncols, (wanted + nblocks - 1) / std::max<size_t>(nblocks, 1));
  }
  return WorkUnits{.rows_per_block = rows_per_block,
                   .num_blocks = nblocks,
                   .num_groups = groups};
}

void KiteSpan::spawn_threads(const helpers::TransformParams& _params,
                             const helpers::TableHolder& _holder,
                             const std::vector<helpers::Features>& _subfeatures,
                             const Rows& _ordered,
                             helpers::Features* _result) const {
  const auto ncols = _result->size();
  const auto total = _ordered->size();

  // Refused before any worker starts, so that every thread count gives the
  // same error.
  check_features(_holder, _subfeatures, _params.index);

  if (ncols > 0 && total > 0) {
    const auto units = make_work_units(total, ncols, get_num_threads());
    const auto d =
        std::min(get_num_threads(), units.num_blocks * units.num_groups);
    std::atomic<size_t> next = 0;
    std::atomic<size_t> done = 0;

    // Every value depends only on its row and feature, never on the worker
    // that computes it or the order of the units: the result is the same on
    // every thread count.
    learners::ThreadDriver::run(
        d, [&](const size_t _k, const std::atomic<bool>& _failed) {
          build_rows(_params, _holder, _subfeatures, *_ordered, units, _k,
                     &next, &done, _failed, _result);
        });
  }

  log_progress(_params.logger, total, total);
}

void KiteSpan::build_rows(const helpers::TransformParams& _params,
                          const helpers::TableHolder& _holder,
                          const std::vector<helpers::Features>& _subfeatures,
                          const std::vector<size_t>& _rows,
                          const WorkUnits& _units, const size_t _k,
                          std::atomic<size_t>* _next,
                          std::atomic<size_t>* _done,
                          const std::atomic<bool>& _failed,
                          helpers::Features* _result) const {
  const auto ncols = _result->size();
  const auto total = _rows.size();
  const auto cache = fct::Ref<Memoization>::make();

  const auto conditions = ConditionParser::make_condition_functions(
      _holder, _params.index, abstract_features());

  std::vector<std::optional<helpers::Features>> subfeatures(
      _holder.main_tables_.size());
  for (size_t p = 0; p < subfeatures.size() && p < _subfeatures.size(); ++p) {
    subfeatures[p] = _subfeatures[p];
  }

  const auto cols_per_group =
      (ncols + _units.num_groups - 1) / _units.num_groups;
  std::vector<double> buffer(_units.rows_per_block * cols_per_group, 0.0);
  const auto num_units = _units.num_blocks * _units.num_groups;
  size_t logged = 0;

  while (!_failed) {
    const auto u = _next->fetch_add(1);
    if (u >= num_units) {
      return;
    }
    const auto begin = (u / _units.num_groups) * _units.rows_per_block;
    const auto end = std::min(begin + _units.rows_per_block, total);
    const auto col_begin = (u % _units.num_groups) * cols_per_group;
    const auto col_end = std::min(col_begin + cols_per_group, ncols);
    if (col_begin >= col_end) {
      continue;
    }
    const auto width = col_end - col_begin;

    for (size_t i = begin; i < end; ++i) {
      cache->clear_keys();
      build_row(_holder, subfeatures, _params.index, conditions, _rows[i],
                col_begin, col_end, cache, buffer.data() + (i - begin) * width);
    }

    for (size_t c = 0; c < width; ++c) {
      auto* col = (*_result)[col_begin + c].data();
      for (size_t i = begin; i < end; ++i) {
        col[_rows[i]] = buffer[(i - begin) * width + c];
      }
    }

    // Progress counts whole rows: the cells done over the row width.
    const auto cells =
        _done->fetch_add((end - begin) * width) + (end - begin) * width;
    if (_k == 0 && cells / ncols / block_size_ > logged) {
      logged = cells / ncols / block_size_;
      log_progress(_params.logger, total, cells / ncols);
    }
  }
}

void KiteSpan::build_row(
    const helpers::TableHolder& _holder,
    const std::vector<std::optional<helpers::Features>>& _subfeatures,
    const std::vector<size_t>& _index,
    const std::vector<ConditionParser::Predicate>& _conditions, const size_t _r,
    const size_t _begin, const size_t _end, const fct::Ref<Memoization>& _cache,
    double* _out) const {
  auto& matches = _cache->matches_;
  const auto n = _holder.main_tables_.size();
  matches.resize(n);

  const auto& features = abstract_features();

  // Only the joins that the features of [_begin, _end) use are matched.
  std::vector<bool>& matched = _cache->matched_;
  matched.assign(n, false);

  for (size_t i = _begin; i < _end; ++i) {
    const auto& f = features.at(_index[i]);
    const auto p = f.peripheral_;
    if (!matched.at(p)) {
      learners::Matchmaker::make_matches(_holder.main_tables_[p],
                                         _holder.peripheral_tables_.at(p), _r,
                                         &matches[p]);
      matched[p] = true;
    }
    const double value = Aggregator::apply_aggregation(
        _holder.main_tables_.at(p), _holder.peripheral_tables_.at(p),
        _subfeatures.at(p), matches.at(p), _conditions[i], f, _cache);
    _out[i - _begin] = Aggregator::is_not_nan_or_inf(value) ? value : 0.0;
  }
}

void KiteSpan::log_progress(
    const std::shared_ptr<const logging::AbstractLogger>& _logger,
    const size_t _total, const size_t _done) {
  if (!_logger || _total == 0) {
    return;
  }
  _logger->log("Built " + std::to_string(_done) + " rows. Progress: " +
               std::to_string(_done * 100 / _total) + "%.");
}

}  // namespace algorithm
}  // namespace kitespan
