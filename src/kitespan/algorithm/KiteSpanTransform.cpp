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

/// Rows a worker collects before it copies them into the shared result.
constexpr size_t block_size_ = 5000;

}  // namespace

helpers::Features KiteSpan::transform(const helpers::TransformParams& _params,
                                      const Rows& _rows,
                                      const bool _as_subfeatures) const {
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "Population table needs to contain at least some data!");
  }

  const auto subfeatures = build_subfeatures(_params, _rows);

  if (_params.logger) {
    _params.logger->log(_as_subfeatures ? "KiteSpan: Building subfeatures..."
                                        : "KiteSpan: Building features...");
  }

  helpers::Features result(_params.population.nrows(), _params.index.size(),
                           _params.temp_dir);

  spawn_threads(_params, subfeatures, _rows, &result);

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
  const auto& ph = placeholder();
  if (ph.joined_tables_.empty()) {
    return _rows;
  }
  const auto& keys = _population.join_keys.at(
      _population.find_ix_join_key(ph.join_keys_used_.at(0), staging_colname));
  const auto& ts_name = ph.time_stamps_used_.at(0);
  const helpers::Column<double>* ts = nullptr;
  if (!ts_name.empty()) {
    ts = &_population.time_stamps.at(
        _population.find_ix_time_stamp(ts_name, staging_colname));
  }
  auto rows = std::make_shared<std::vector<size_t>>();
  if (_rows) {
    *rows = *_rows;
  } else {
    rows->resize(_population.nrows());
    for (size_t i = 0; i < rows->size(); ++i) {
      (*rows)[i] = i;
    }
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

void KiteSpan::spawn_threads(const helpers::TransformParams& _params,
                             const std::vector<helpers::Features>& _subfeatures,
                             const Rows& _rows,
                             helpers::Features* _result) const {
  const auto d = get_num_threads();
  std::atomic<size_t> done = 0;

  // The rows of one join key share their peripheral rows: built one after
  // the other, they find those rows in the cache. The order in which rows
  // are built changes no value.
  const auto ordered = order_rows(_params.population, _rows);

  learners::ThreadDriver::run(
      d, [&](const size_t _k, const std::atomic<bool>& _failed) {
        const auto subfeatures = _subfeatures;
        const auto rows = ordered;
        build_rows(_params, subfeatures, rows, _k, d, &done, _failed, _result);
      });

  const auto total = ordered ? ordered->size() : _params.population.nrows();
  log_progress(_params.logger, total, total);
}

void KiteSpan::build_rows(const helpers::TransformParams& _params,
                          const std::vector<helpers::Features>& _subfeatures,
                          const Rows& _rows, const size_t _k, const size_t _d,
                          std::atomic<size_t>* _done,
                          const std::atomic<bool>& _failed,
                          helpers::Features* _result) const {
  const auto ncols = _result->size();
  if (ncols == 0) {
    return;
  }

  const auto slice = make_rownums(_k, _d, _params.population.nrows(), _rows);

  const auto holder = make_table_holder(
      _params.peripheral, helpers::DataFrameView(_params.population, slice),
      _params.word_indices);

  check_features(holder, _subfeatures, _params.index);

  const auto cache = fct::Ref<Memoization>::make();

  const auto conditions = ConditionParser::make_condition_functions(
      holder, _params.index, abstract_features());

  const auto total = _rows ? _rows->size() : _params.population.nrows();

  std::vector<std::optional<helpers::Features>> subfeatures(
      holder.main_tables_.size());
  for (size_t p = 0; p < subfeatures.size() && p < _subfeatures.size(); ++p) {
    subfeatures[p] = _subfeatures[p];
  }

  const auto n = slice->size();
  std::vector<double> buffer(std::min(n, block_size_) * ncols, 0.0);

  // Copies the rows of positions [_first, _first + _count) from the buffer.
  const auto flush = [&](const size_t _first, const size_t _count) {
    for (size_t c = 0; c < ncols; ++c) {
      auto* col = (*_result)[c].data();
      for (size_t j = 0; j < _count; ++j) {
        col[(*slice)[_first + j]] = buffer[j * ncols + c];
      }
    }
    *_done += _count;
  };

  for (size_t i = 0; i < n; ++i) {
    if (_failed) {
      return;
    }
    cache->clear_keys();
    build_row(holder, subfeatures, _params.index, conditions, (*slice)[i],
              cache, buffer.data() + (i % block_size_) * ncols);
    if ((i + 1) % block_size_ == 0) {
      flush(i + 1 - block_size_, block_size_);
      if (_k == 0) {
        log_progress(_params.logger, total, *_done);
      }
    }
  }

  if (n % block_size_ != 0) {
    flush(n - n % block_size_, n % block_size_);
  }
}

void KiteSpan::build_row(
    const helpers::TableHolder& _holder,
    const std::vector<std::optional<helpers::Features>>& _subfeatures,
    const std::vector<size_t>& _index,
    const std::vector<ConditionParser::Predicate>& _conditions, const size_t _r,
    const fct::Ref<Memoization>& _cache, double* _out) const {
  auto& matches = _cache->matches_;
  const auto n = _holder.main_tables_.size();
  matches.resize(n);
  for (size_t p = 0; p < n; ++p) {
    learners::Matchmaker::make_matches(_holder.main_tables_[p],
                                       _holder.peripheral_tables_.at(p), _r,
                                       &matches[p]);
  }

  const auto& features = abstract_features();

  for (size_t i = 0; i < _index.size(); ++i) {
    const auto& f = features.at(_index[i]);
    const auto p = f.peripheral_;
    const double value = Aggregator::apply_aggregation(
        _holder.main_tables_.at(p), _holder.peripheral_tables_.at(p),
        _subfeatures.at(p), matches.at(p), _conditions[i], f, _cache);
    _out[i] = Aggregator::is_not_nan_or_inf(value) ? value : 0.0;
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
