// The time-stamp index: rows sorted by (join key, time stamp) into flat
// arrays. The data frames' code gathers the rows key by key, so the keys
// usually arrive in runs already; then only each run is sorted by time stamp,
// and runs that are in time order already (tables kept in time order) cost
// one pass. Long runs are cut into pieces that the engine's worker pool
// sorts and merges, so that the rows of a frequent key do not keep the other
// threads waiting.

#include "tsindex/InMemoryIndex.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "multithreading/Prefault.hpp"
#include "multithreading/WorkerPool.hpp"

namespace tsindex {
namespace {

struct Entry {
  double time_stamp;
  size_t row;
};

/// The least number of entries worth a task of its own.
constexpr size_t min_per_task_ = 1 << 15;

/// Runs _f(i) for every i in [0, _n) on at most _threads threads of the
/// engine's pool; in order on the calling thread when one is enough.
template <class F>
void for_each_task(const size_t _n, const size_t _threads, const F& _f) {
  if (_threads <= 1 || _n <= 1) {
    for (size_t i = 0; i < _n; ++i) {
      _f(i);
    }
    return;
  }
  multithreading::WorkerPool::instance().run(
      _n, [&_f](const size_t _i) { _f(_i); }, _threads);
}

/// [begin, end) of piece _i when _n items are cut into _pieces pieces.
std::pair<size_t, size_t> piece(const size_t _n, const size_t _pieces,
                                const size_t _i) {
  return std::make_pair(_n * _i / _pieces, _n * (_i + 1) / _pieces);
}

void check_row(const IndexParams& _params, const size_t _row) {
  if (_row >= _params.join_keys.size() || _row >= _params.time_stamps.size()) {
    throw std::out_of_range("Time-stamp index: row " + std::to_string(_row) +
                            " is beyond the table.");
  }
}

bool by_time(const Entry& _a, const Entry& _b) {
  return _a.time_stamp < _b.time_stamp;
}

/// Sorts every run [_runs[j], _runs[j + 1]) of _entries by time stamp,
/// keeping the given order of equal time stamps. A stable order is unique,
/// so cutting long runs into pieces that are sorted apart and then merged
/// (std::merge takes the first range's element on a tie) gives what one
/// stable sort of the run gives, on any number of threads.
void sort_runs(const std::vector<size_t>& _runs, const size_t _threads,
               std::vector<Entry>* _entries) {
  const auto total = _entries->size();
  const auto threads = std::max<size_t>(_threads, 1);
  // A few pieces per thread, so that the long runs of frequent keys spread.
  const auto target = std::max<size_t>(total / (threads * 4), min_per_task_);

  struct Piece {
    size_t run;
    size_t begin;
    size_t end;
  };
  std::vector<Piece> pieces;
  std::vector<size_t> first_piece;
  for (size_t j = 0; j + 1 < _runs.size(); ++j) {
    first_piece.push_back(pieces.size());
    const auto begin = _runs[j];
    const auto n = _runs[j + 1] - begin;
    const auto k = threads > 1 ? std::max<size_t>((n + target - 1) / target, 1)
                               : size_t(1);
    for (size_t i = 0; i < k; ++i) {
      const auto [b, e] = piece(n, k, i);
      pieces.push_back(Piece{j, begin + b, begin + e});
    }
  }
  first_piece.push_back(pieces.size());

  auto& entries = *_entries;
  for_each_task(pieces.size(), threads, [&](const size_t _i) {
    const auto begin = entries.begin() + pieces[_i].begin;
    const auto end = entries.begin() + pieces[_i].end;
    if (std::is_sorted(begin, end, by_time)) {
      return;
    }
    // Rows given in ascending order (as the data frames give them) make the
    // row the tie-break that a stable sort keeps; an unstable sort by both
    // then gives the same order without a buffer to allocate.
    if (std::is_sorted(begin, end, [](const Entry& _a, const Entry& _b) {
          return _a.row < _b.row;
        })) {
      std::sort(begin, end, [](const Entry& _a, const Entry& _b) {
        return _a.time_stamp < _b.time_stamp ||
               (_a.time_stamp == _b.time_stamp && _a.row < _b.row);
      });
    } else {
      std::stable_sort(begin, end, by_time);
    }
  });

  // Neighbouring pieces of one run are merged pairwise, round after round,
  // until each run is one piece again; a pair already in order is left.
  std::vector<Entry> buffer;
  for (size_t width = 1;; width *= 2) {
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t j = 0; j + 1 < first_piece.size(); ++j) {
      for (auto p = first_piece[j]; p + width < first_piece[j + 1];
           p += 2 * width) {
        pairs.emplace_back(p, std::min(p + 2 * width, first_piece[j + 1]));
      }
    }
    if (pairs.empty()) {
      return;
    }
    if (buffer.empty()) {
      multithreading::grow_prefaulted(&buffer, total);
    }
    for_each_task(pairs.size(), threads, [&](const size_t _i) {
      const auto [p, q] = pairs[_i];
      const auto begin = pieces[p].begin;
      const auto middle = pieces[p + width].begin;
      const auto end = pieces[q - 1].end;
      if (!by_time(entries[middle], entries[middle - 1])) {
        return;
      }
      std::merge(entries.begin() + begin, entries.begin() + middle,
                 entries.begin() + middle, entries.begin() + end,
                 buffer.begin() + begin, by_time);
      std::copy(buffer.begin() + begin, buffer.begin() + end,
                entries.begin() + begin);
    });
  }
}

}  // namespace

InMemoryIndex::InMemoryIndex(const IndexParams& _params)
    : InMemoryIndex(_params.memory, make_sorted(_params)) {}

InMemoryIndex::InMemoryIndex(const double _memory, Sorted&& _sorted)
    : memory(_memory),
      row_indices(std::move(_sorted.rows)),
      time_stamps(std::move(_sorted.time_stamps)),
      keys(std::move(_sorted.keys)),
      key_begin(std::move(_sorted.key_begin)) {}

InMemoryIndex::Sorted InMemoryIndex::make_sorted(const IndexParams& _params) {
  const auto threads = std::max<size_t>(_params.num_threads, 1);
  const std::vector<size_t> none;
  const auto& rows = _params.rows ? *_params.rows : none;
  for (const auto r : rows) {
    check_row(_params, r);
  }

  // The rows with a time stamp, in the given order: counted per piece first,
  // so that every piece writes its own part of the arrays.
  const auto num_pieces =
      std::max<size_t>(std::min(threads * 4, rows.size() / min_per_task_), 1);
  std::vector<size_t> offsets(num_pieces + 1, 0);
  for_each_task(num_pieces, threads, [&](const size_t _i) {
    const auto [begin, end] = piece(rows.size(), num_pieces, _i);
    size_t count = 0;
    for (auto i = begin; i < end; ++i) {
      count += std::isnan(_params.time_stamps[rows[i]]) ? 0 : 1;
    }
    offsets[_i + 1] = count;
  });
  for (size_t i = 0; i < num_pieces; ++i) {
    offsets[i + 1] += offsets[i];
  }
  // Fresh memory of this size takes its page faults on one thread unless
  // the pool faults it in first.
  std::vector<std::int32_t> entry_keys;
  std::vector<Entry> entries;
  if (threads > 1) {
    multithreading::grow_prefaulted(&entry_keys, offsets.back());
    multithreading::grow_prefaulted(&entries, offsets.back());
  } else {
    entry_keys.resize(offsets.back());
    entries.resize(offsets.back());
  }
  for_each_task(num_pieces, threads, [&](const size_t _i) {
    const auto [begin, end] = piece(rows.size(), num_pieces, _i);
    auto out = offsets[_i];
    for (auto i = begin; i < end; ++i) {
      const auto r = rows[i];
      const double t = _params.time_stamps[r];
      if (!std::isnan(t)) {
        entry_keys[out] = _params.join_keys[r];
        entries[out] = Entry{t, r};
        ++out;
      }
    }
  });

  // Groups the entries by join key (stably) unless they come grouped in
  // ascending order already.
  if (!std::is_sorted(entry_keys.begin(), entry_keys.end())) {
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&entry_keys](const size_t _a, const size_t _b) {
                       return entry_keys[_a] < entry_keys[_b];
                     });
    std::vector<std::int32_t> k(order.size());
    std::vector<Entry> e(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      k[i] = entry_keys[order[i]];
      e[i] = entries[order[i]];
    }
    entry_keys = std::move(k);
    entries = std::move(e);
  }

  Sorted sorted;
  sorted.key_begin.push_back(0);
  for (size_t begin = 0; begin < entries.size();) {
    const auto key = entry_keys[begin];
    auto end = begin;
    while (end < entries.size() && entry_keys[end] == key) {
      ++end;
    }
    sorted.keys.push_back(key);
    sorted.key_begin.push_back(end);
    begin = end;
  }

  sort_runs(sorted.key_begin, threads, &entries);

  if (threads > 1) {
    multithreading::grow_prefaulted(&sorted.rows, entries.size());
    multithreading::grow_prefaulted(&sorted.time_stamps, entries.size());
  } else {
    sorted.rows.resize(entries.size());
    sorted.time_stamps.resize(entries.size());
  }
  for_each_task(num_pieces, threads, [&](const size_t _i) {
    const auto [begin, end] = piece(entries.size(), num_pieces, _i);
    for (auto i = begin; i < end; ++i) {
      sorted.rows[i] = entries[i].row;
      sorted.time_stamps[i] = entries[i].time_stamp;
    }
  });
  return sorted;
}

std::pair<size_t, size_t> InMemoryIndex::find_range(const std::int32_t _k,
                                                    const double _t) const {
  const auto it = std::lower_bound(keys.begin(), keys.end(), _k);
  if (it == keys.end() || *it != _k || std::isnan(_t)) {
    return std::make_pair(0, 0);
  }
  const auto j = static_cast<size_t>(it - keys.begin());
  const auto first = time_stamps.begin() + key_begin[j];
  const auto last = time_stamps.begin() + key_begin[j + 1];
  // Both ends are upper bounds: a row at exactly t - memory has left the
  // window, a row at exactly t is inside it. A NaN memory compares false
  // everywhere, so lo lands on last and the window is empty.
  const auto position = [&](const double _x) {
    return static_cast<size_t>(std::upper_bound(first, last, _x) -
                               time_stamps.begin());
  };
  const auto lo = position(_t - memory);
  const auto hi = position(_t);
  return std::make_pair(std::min(lo, hi), hi);
}

}  // namespace tsindex
