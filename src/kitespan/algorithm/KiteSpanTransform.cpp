// KiteSpan's transform: the rows ordered by join key and time stamp, split into
// work units, and every feature computed over their matches.

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kitespan/algorithm/Aggregator.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"
#include "kitespan/algorithm/PieceSort.hpp"
#include "learners/Matchmaker.hpp"
#include "fibers/ThreadDriver.hpp"
#include "multithreading/WorkerPool.hpp"

namespace kitespan {
namespace algorithm {
namespace {

/// The rows between two progress lines.
constexpr size_t block_size_ = 5000;

/// Sorts _rows by join key, then time stamp (NaN last), then row number: a
/// strict total order, so that neighbouring rows share most of the rows they
/// match.
void sort_by_key_and_time(const helpers::Column<std::int32_t>& _keys,
                          const helpers::Column<double>* _ts,
                          const size_t _threads, std::vector<size_t>* _rows) {
  const auto less = [&](const size_t a, const size_t b) {
    if (_keys[a] != _keys[b]) {
      return _keys[a] < _keys[b];
    }
    if (_ts) {
      const double x = (*_ts)[a];
      const double y = (*_ts)[b];
      if (std::isnan(x) != std::isnan(y)) {
        return std::isnan(y);
      }
      if (x != y && !std::isnan(x)) {
        return x < y;
      }
    }
    return a < b;
  };
  PieceSort::sort(less, _threads, _rows);
}

}  // namespace

helpers::Features KiteSpan::transform(const helpers::TransformParams& _params,
                                      const Rows& _rows,
                                      const bool _as_subfeatures) const {
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "Population table needs to contain at least some data!");
  }

  const auto ordered = order_rows(_params.population, _rows);

  // One holder, and so one time-stamp index per join, for all workers. The
  // output columns are made meanwhile, in turn on one thread: their
  // allocations and first page faults spread badly over threads (each
  // allocation of a column takes the process's address-space lock), and
  // beside the indexes' work they cost no wall time. Each failure is kept as
  // it is and the holder's raised first, as when made in turn.
  std::optional<helpers::TableHolder> holder;
  std::optional<helpers::Features> columns;
  std::exception_ptr failed[2];
  const auto make = [&](const size_t _i) {
    try {
      if (_i == 0) {
        holder.emplace(make_table_holder(
            _params.peripheral,
            helpers::DataFrameView(_params.population, ordered),
            _params.word_indices));
      } else {
        columns.emplace(make_columns(_params.population.nrows(),
                                     _params.index.size(), _params.temp_dir,
                                     1));
      }
    } catch (...) {
      failed[_i] = std::current_exception();
    }
  };
  const bool aside =
      get_num_threads() > 1 && (!_params.temp_dir || _params.temp_dir->empty());
  if (aside) {
    multithreading::WorkerPool::instance().run(2, make, 2);
  } else {
    make(0);
  }
  for (const auto& f : failed) {
    if (f) {
      std::rethrow_exception(f);
    }
  }

  return transform(_params, *holder, ordered, _as_subfeatures, nullptr,
                   columns ? &*columns : nullptr);
}

helpers::Features KiteSpan::transform(
    const helpers::TransformParams& _params,
    const helpers::TableHolder& _holder, const Rows& _ordered,
    const bool _as_subfeatures,
    const std::vector<std::vector<size_t>>* _by_join,
    helpers::Features* _columns) const {
  const auto subfeatures = build_subfeatures(_params, _ordered);

  if (_params.logger) {
    _params.logger->log(_as_subfeatures ? "KiteSpan: Building subfeatures..."
                                        : "KiteSpan: Building features...");
  }

  auto result =
      _columns ? std::move(*_columns)
               : make_columns(_params.population.nrows(), _params.index.size(),
                              _params.temp_dir, get_num_threads());

  spawn_threads(_params, _holder, subfeatures, _ordered, _by_join, &result);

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
  sort_by_key_and_time(keys, ts, get_num_threads(), rows.get());
  return rows;
}

helpers::Features KiteSpan::make_columns(
    const size_t _nrows, const size_t _ncols,
    const std::optional<std::string>& _temp_dir, const size_t _threads) {
  if ((_temp_dir && !_temp_dir->empty()) || _threads <= 1 || _ncols <= 1) {
    return helpers::Features(_nrows, _ncols, _temp_dir);
  }
  helpers::Features result;
  result.resize(_ncols);
  multithreading::WorkerPool::instance().run(
      _ncols,
      [&](const size_t _i) {
        result[_i] = helpers::Feature<double, false>(
            std::make_shared<std::vector<double>>(_nrows, 0.0));
      },
      _threads);
  return result;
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

namespace {

/// The rows ordered by the join key and time stamp of main table _main (NaN
/// time stamps last, then by row number), so that neighbouring rows share
/// most of the rows that they match in that join.
std::vector<size_t> order_by_join(const helpers::DataFrame& _main,
                                  const std::vector<size_t>& _rows,
                                  const size_t _threads) {
  std::vector<size_t> rows = _rows;
  if (_main.join_keys.empty()) {
    return rows;
  }
  const auto& keys = _main.join_keys[0];
  const helpers::Column<double>* ts =
      _main.time_stamps.empty() ? nullptr : &_main.time_stamps[0];
  sort_by_key_and_time(keys, ts, _threads, &rows);
  return rows;
}

}  // namespace

std::vector<std::vector<size_t>> KiteSpan::order_by_joins(
    const helpers::TableHolder& _holder,
    const std::vector<size_t>& _rows) const {
  const auto n = _holder.main_tables_.size();
  std::vector<std::vector<size_t>> result(n);
  const auto order = [&](const size_t _p) {
    result[_p] =
        order_by_join(_holder.main_tables_[_p], _rows, get_num_threads());
  };
  // The joins' sorts side by side: each is one thread's work.
  if (get_num_threads() > 1 && n > 1) {
    multithreading::WorkerPool::instance().run(n, order, get_num_threads());
  } else {
    for (size_t p = 0; p < n; ++p) {
      order(p);
    }
  }
  return result;
}

std::vector<KiteSpan::JoinWork> KiteSpan::make_join_work(
    const helpers::TableHolder& _holder, const std::vector<size_t>& _index,
    const std::vector<size_t>& _rows, const size_t _workers,
    const std::vector<std::vector<size_t>>* _by_join) const {
  const auto& features = abstract_features();
  std::vector<JoinWork> result;
  size_t first_unit = 0;
  for (size_t p = 0; p < _holder.main_tables_.size(); ++p) {
    JoinWork work{.peripheral = p,
                  .rows = {},
                  .cols = {},
                  .units = {},
                  .first_unit = first_unit};
    for (size_t i = 0; i < _index.size(); ++i) {
      if (features.at(_index[i]).peripheral_ == p) {
        work.cols.push_back(i);
      }
    }
    if (work.cols.empty()) {
      continue;
    }
    work.rows = _by_join ? _by_join->at(p)
                         : order_by_join(_holder.main_tables_[p], _rows,
                                         get_num_threads());
    work.units = make_work_units(_rows.size(), work.cols.size(), _workers);
    first_unit += work.units.num_blocks * work.units.num_groups;
    result.push_back(std::move(work));
  }
  return result;
}

void KiteSpan::spawn_threads(const helpers::TransformParams& _params,
                             const helpers::TableHolder& _holder,
                             const std::vector<helpers::Features>& _subfeatures,
                             const Rows& _ordered,
                             const std::vector<std::vector<size_t>>* _by_join,
                             helpers::Features* _result) const {
  const auto ncols = _result->size();
  const auto total = _ordered->size();

  // Refused before any worker starts, so that every thread count gives the
  // same error.
  check_features(_holder, _subfeatures, _params.index);

  if (ncols > 0 && total > 0) {
    const auto own_by_join = _by_join ? std::vector<std::vector<size_t>>()
                                      : order_by_joins(_holder, *_ordered);
    const auto work =
        make_join_work(_holder, _params.index, *_ordered, get_num_threads(),
                       _by_join ? _by_join : &own_by_join);
    size_t num_units = 0;
    for (const auto& w : work) {
      num_units += w.units.num_blocks * w.units.num_groups;
    }
    const auto d = std::min(get_num_threads(), num_units);
    std::atomic<size_t> next = 0;
    std::atomic<size_t> done = 0;

    // Every value depends only on its row and feature, never on the worker
    // that computes it or the order of the units: the result is the same on
    // every thread count.
    fibers::ThreadDriver::run(
        d, [&](const size_t _k, const std::atomic<bool>& _failed) {
          build_rows(_params, _holder, _subfeatures, work, num_units, _k, &next,
                     &done, _failed, _result);
        });
  }

  log_progress(_params.logger, total, total);
}

void KiteSpan::build_rows(const helpers::TransformParams& _params,
                          const helpers::TableHolder& _holder,
                          const std::vector<helpers::Features>& _subfeatures,
                          const std::vector<JoinWork>& _work,
                          const size_t _num_units, const size_t _k,
                          std::atomic<size_t>* _next,
                          std::atomic<size_t>* _done,
                          const std::atomic<bool>& _failed,
                          helpers::Features* _result) const {
  const auto ncols = _result->size();
  const auto total = _work.empty() ? size_t(0) : _work.front().rows.size();
  const auto cache = fct::Ref<Memoization>::make();

  const auto conditions = ConditionParser::make_condition_functions(
      _holder, _params.index, abstract_features());

  std::vector<std::optional<helpers::Features>> subfeatures(
      _holder.main_tables_.size());
  for (size_t p = 0; p < subfeatures.size() && p < _subfeatures.size(); ++p) {
    subfeatures[p] = _subfeatures[p];
  }

  std::vector<double> buffer;
  size_t logged = 0;

  while (!_failed) {
    const auto u = _next->fetch_add(1);
    if (u >= _num_units) {
      return;
    }
    const auto cells =
        build_unit(_holder, subfeatures, _params.index, conditions, _work, u,
                   cache, &buffer, _result);

    // Progress counts whole rows: the cells done over the row width.
    const auto done = _done->fetch_add(cells) + cells;
    if (_k == 0 && done / ncols / block_size_ > logged) {
      logged = done / ncols / block_size_;
      log_progress(_params.logger, total, done / ncols);
    }
  }
}

size_t KiteSpan::build_unit(
    const helpers::TableHolder& _holder,
    const std::vector<std::optional<helpers::Features>>& _subfeatures,
    const std::vector<size_t>& _index,
    const std::vector<ConditionParser::Predicate>& _conditions,
    const std::vector<JoinWork>& _work, const size_t _u,
    const fct::Ref<Memoization>& _cache, std::vector<double>* _buffer,
    helpers::Features* _result) const {
  const auto& work = *std::prev(std::upper_bound(
      _work.begin(), _work.end(), _u,
      [](const size_t _x, const JoinWork& _w) { return _x < _w.first_unit; }));
  const auto& units = work.units;
  const auto v = _u - work.first_unit;
  const auto cols_per_group =
      (work.cols.size() + units.num_groups - 1) / units.num_groups;
  const auto begin = (v / units.num_groups) * units.rows_per_block;
  const auto end = std::min(begin + units.rows_per_block, work.rows.size());
  const auto col_begin = (v % units.num_groups) * cols_per_group;
  const auto col_end = std::min(col_begin + cols_per_group, work.cols.size());
  if (col_begin >= col_end) {
    return 0;
  }
  const auto width = col_end - col_begin;
  auto& buffer = *_buffer;
  buffer.resize((end - begin) * width);

  build_block(_holder, _subfeatures, _index, _conditions, work, begin, end,
              col_begin, col_end, _cache, buffer.data());

  for (size_t c = 0; c < width; ++c) {
    auto* col = (*_result)[work.cols[col_begin + c]].data();
    for (size_t i = begin; i < end; ++i) {
      col[work.rows[i]] = buffer[(i - begin) * width + c];
    }
  }
  return (end - begin) * width;
}

namespace {

/// How the values of a group of features that share their input are read
/// straight from the rows of a time-stamp index window, without a list of
/// matches: one value per indexed row, in index order (the order of the
/// matches), so that the values and every aggregate of them are those of
/// the matches.
struct WindowReader {
  enum class Kind { none, column, category, count };
  Kind kind = Kind::none;
  const double* column = nullptr;
  const std::int32_t* categories = nullptr;
  std::int32_t category = 0;

  double operator()(const size_t _row) const {
    if (kind == Kind::column) {
      return column[_row];
    }
    return categories[_row] == category ? 1.0 : 0.0;
  }

  void prefetch(const size_t _row) const {
    if (kind == Kind::column) {
      __builtin_prefetch(column + _row);
    } else {
      __builtin_prefetch(categories + _row);
    }
  }
};

WindowReader make_window_reader(const containers::AbstractFeature& _feature,
                                const helpers::DataFrame& _peripheral) {
  using enums::DataUsed;
  WindowReader reader;
  if (!_feature.conditions_.empty()) {
    return reader;
  }
  const auto ix = _feature.input_col_;
  switch (_feature.data_used_) {
    case DataUsed::numerical:
      reader.kind = WindowReader::Kind::column;
      reader.column = _peripheral.numericals.at(ix).data_ptr;
      break;
    case DataUsed::discrete:
      reader.kind = WindowReader::Kind::column;
      reader.column = _peripheral.discretes.at(ix).data_ptr;
      break;
    case DataUsed::categorical:
      if (_feature.categorical_value_ >= 0) {
        reader.kind = WindowReader::Kind::category;
        reader.categories = _peripheral.categoricals.at(ix).data_ptr;
        reader.category = _feature.categorical_value_;
      }
      break;
    case DataUsed::na:
      reader.kind = WindowReader::Kind::count;
      break;
    default:
      break;
  }
  if ((reader.kind == WindowReader::Kind::column && !reader.column) ||
      (reader.kind == WindowReader::Kind::category && !reader.categories)) {
    reader.kind = WindowReader::Kind::none;
  }
  return reader;
}

/// Whether the reader serves this feature's aggregation: not those of
/// (time stamp, value) pairs, not "AVG TIME BETWEEN" (the time stamps), and
/// of the rows themselves only "COUNT".
bool reads_window(const WindowReader& _reader,
                  const containers::AbstractFeature& _feature) {
  using schema::enums::Aggregation;
  if (_reader.kind == WindowReader::Kind::none ||
      Aggregator::is_time_based(_feature.aggregation_) ||
      _feature.aggregation_ == Aggregation::avg_time_between) {
    return false;
  }
  return _reader.kind != WindowReader::Kind::count ||
         _feature.aggregation_ == Aggregation::count;
}

/// "AVG", "SUM", "MAX" and "MIN" of a list of finite values in one pass,
/// with the bits of helpers::Aggregations::avg, the sum from the left, and
/// the first of the largest (smallest) values, which std::max_element
/// (std::min_element) finds.
struct Extremes {
  Extremes(const double* _begin, const double* _end)
      : count(static_cast<double>(_end - _begin)) {
    if (_begin != _end) {
      scan(_begin, _end, this);
    }
  }

  // Apart from the row builder, whose many live values would otherwise push
  // these three out of the registers.
  [[gnu::noinline]] static void scan(const double* _begin, const double* _end,
                                     Extremes* _out) {
    double s = 0.0;
    double hi = *_begin;
    double lo = *_begin;
    for (auto it = _begin; it != _end; ++it) {
      const double v = *it;
      s += v;
      hi = hi < v ? v : hi;
      lo = v < lo ? v : lo;
    }
    _out->sum = s;
    _out->max = hi;
    _out->min = lo;
  }

  static bool serves(const schema::enums::Aggregation _aggregation) {
    using schema::enums::Aggregation;
    return _aggregation == Aggregation::avg ||
           _aggregation == Aggregation::sum ||
           _aggregation == Aggregation::max || _aggregation == Aggregation::min;
  }

  /// The value of one of the four aggregations that serves() accepts.
  double get(const schema::enums::Aggregation _aggregation) const {
    using schema::enums::Aggregation;
    if (_aggregation == Aggregation::avg) {
      return count > 0.0 ? sum / count
                         : std::numeric_limits<double>::quiet_NaN();
    }
    if (_aggregation == Aggregation::sum) {
      return sum;
    }
    return _aggregation == Aggregation::max ? max : min;
  }

  double count;
  double sum = 0.0;
  double max = std::numeric_limits<double>::quiet_NaN();
  double min = std::numeric_limits<double>::quiet_NaN();
};

/// Each row's window [lo, hi) of the index's rows and the segments, the
/// runs of rows whose windows overlap, with where each row's slice lies in
/// the values read for its segment. `_rows` are the block's `_n` rows.
template <class Population, class Windows>
void find_windows(const Population& _population, const tsindex::Index& _index,
                  const size_t* _rows, const size_t _n, Windows* _windows,
                  Windows* _segments) {
  auto& windows = *_windows;
  auto& segments = *_segments;
  const auto& keys = _population.join_keys[0];
  const auto& ts = _population.time_stamps[0];
  for (size_t i = 0; i < _n; ++i) {
    const auto r = _rows[i];
    const double t = ts[r];
    if (std::isnan(t)) {
      continue;
    }
    const auto [lo, hi] = _index.find_range(keys[r], t);
    if (lo == hi) {
      windows[i] = Memoization::Window{lo, hi, 0};
      continue;
    }
    if (segments.empty() || lo < segments.back().lo ||
        lo > segments.back().hi) {
      const auto offset = segments.empty()
                              ? size_t(0)
                              : segments.back().offset + segments.back().hi -
                                    segments.back().lo;
      segments.push_back(Memoization::Window{lo, hi, offset});
    } else {
      segments.back().hi = std::max(segments.back().hi, hi);
    }
    const auto& seg = segments.back();
    windows[i] = Memoization::Window{lo, hi, seg.offset + (lo - seg.lo)};
  }
}

/// The values of the segments' rows, segment after segment, in index
/// order.
template <class Windows, class Values>
void read_segments(const WindowReader& _reader, const Windows& _segments,
                   const tsindex::Index& _index, Values* _values) {
  const auto& reader = _reader;
  const auto& segments = _segments;
  auto& values = *_values;
  const auto size =
      segments.empty()
          ? size_t(0)
          : segments.back().offset + segments.back().hi - segments.back().lo;
  values.resize(size);
  const auto& rows = _index.row_indices;
  // The rows lie far apart in the table: each value is asked for some
  // rows ahead, so that the reads wait for memory side by side.
  constexpr size_t ahead = 16;
  for (const auto& seg : segments) {
    auto* out = values.data() + seg.offset;
    for (auto k = seg.lo; k < seg.hi; ++k) {
      if (k + ahead < seg.hi) {
        reader.prefetch(rows[k + ahead]);
      }
      *out++ = reader(rows[k]);
    }
  }
}

}  // namespace

void KiteSpan::build_block(
    const helpers::TableHolder& _holder,
    const std::vector<std::optional<helpers::Features>>& _subfeatures,
    const std::vector<size_t>& _index,
    const std::vector<ConditionParser::Predicate>& _conditions,
    const JoinWork& _work, const size_t _begin, const size_t _end,
    const size_t _col_begin, const size_t _col_end,
    const fct::Ref<Memoization>& _cache, double* _out) const {
  using Kind = Memoization::Extraction;
  const auto p = _work.peripheral;
  const auto& population = _holder.main_tables_.at(p);
  const auto& peripheral = _holder.peripheral_tables_.at(p);
  const auto& features = abstract_features();
  const auto n = _end - _begin;
  const auto width = _col_end - _col_begin;
  auto& cache = *_cache;

  // The matches are made only for the features that need them.
  auto& matches = cache.matches_;
  if (matches.size() < n) {
    matches.resize(n);
  }
  auto& made = cache.made_;
  made.assign(n, 0);
  const auto matches_of = [&](const size_t _i) -> const Aggregator::Matches& {
    if (!made[_i]) {
      learners::Matchmaker::make_matches(population, peripheral,
                                         _work.rows[_begin + _i], &matches[_i]);
      made[_i] = 1;
    }
    return matches[_i];
  };

  // With a time-stamp index every row's matches are one window [lo, hi) of
  // the index's rows (Matchmaker's two look-ups). Neighbouring rows of one
  // key have overlapping windows: each run of such rows (a segment) reads
  // the values of the union of its windows once, in index order, into
  // cache.window_values_, and each row then reads its slice of them.
  const auto* index = peripheral.ts_index.get();
  const bool windowed =
      index && !population.time_stamps.empty() && !population.join_keys.empty();
  auto& windows = cache.windows_;
  auto& segments = cache.segments_;
  segments.clear();
  windows.assign(n, Memoization::Window{0, 0, 0});
  if (windowed) {
    find_windows(population, *index, _work.rows.data() + _begin, n, &windows,
                 &segments);
  }

  // Feature after feature (those that read the same values together), each
  // over all rows of the block: the rows of a block are neighbours in the
  // join's key and time order and share most of their matches, so the
  // values one row reads are still in the cache for the next.
  for (size_t g = _col_begin; g < _col_end;) {
    const auto& head = features.at(_index[_work.cols[g]]);
    auto h = g + 1;
    while (h < _col_end &&
           features.at(_index[_work.cols[h]]).same_input(head)) {
      ++h;
    }

    const auto reader =
        windowed ? make_window_reader(head, peripheral) : WindowReader{};
    auto& values = cache.window_values_;
    if (reader.kind == WindowReader::Kind::column ||
        reader.kind == WindowReader::Kind::category) {
      read_segments(reader, segments, *index, &values);
    }
    const bool filter = reader.kind == WindowReader::Kind::column;
    // Without a value to filter out, a row's values are its slice itself.
    const bool direct =
        reader.kind == WindowReader::Kind::category ||
        (filter &&
         std::all_of(values.begin(), values.end(), [](const double _x) {
           return Aggregator::is_not_nan_or_inf(_x);
         }));

    for (size_t i = 0; i < n; ++i) {
      cache.clear_keys();
      const auto& w = windows[i];
      std::optional<Extremes> extremes;
      for (auto c = g; c < h; ++c) {
        const auto pos = _work.cols[c];
        const auto& f = features.at(_index[pos]);
        double value = 0.0;
        if (!reads_window(reader, f)) {
          value = Aggregator::apply_aggregation(
              population, peripheral, _subfeatures.at(p), matches_of(i),
              _conditions[pos], f, _cache);
        } else if (reader.kind == WindowReader::Kind::count) {
          // "COUNT" of the rows themselves: the rows in the window.
          value = static_cast<double>(w.hi - w.lo);
        } else if (direct && Extremes::serves(f.aggregation_)) {
          if (!extremes) {
            extremes.emplace(values.data() + w.offset,
                             values.data() + w.offset + (w.hi - w.lo));
          }
          value = extremes->get(f.aggregation_);
        } else {
          if (!Memoization::matches(cache.values_key_, Kind::values,
                                    cache.values_kind_, f)) {
            cache.values_.clear();
            const auto* it = values.data() + w.offset;
            const auto* stop = it + (w.hi - w.lo);
            for (; it != stop; ++it) {
              if (!filter || Aggregator::is_not_nan_or_inf(*it)) {
                cache.values_.push_back(*it);
              }
            }
            cache.values_key_ = f;
            cache.values_kind_ = Kind::values;
            cache.sorted_valid_ = false;
          }
          value = Aggregator::aggregate_values(&cache, f.aggregation_);
        }
        _out[i * width + (c - _col_begin)] =
            Aggregator::is_not_nan_or_inf(value) ? value : 0.0;
      }
    }
    g = h;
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
