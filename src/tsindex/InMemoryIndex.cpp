// The time-stamp index: rows sorted by (join key, time stamp) into flat
// arrays. The data frames' code gathers the rows key by key, so the keys
// usually arrive in runs already; then only each run is sorted by time stamp,
// and runs that are in time order already (tables kept in time order) cost
// one pass. Long runs are cut into pieces that the engine's worker pool
// sorts and merges, so that the rows of a frequent key do not keep the other
// threads waiting.

#include "tsindex/InMemoryIndex.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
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

  // Left unset: the tasks below write every entry, and take the page faults
  // of the fresh memory side by side.
  sorted.rows.resize(entries.size());
  sorted.time_stamps.resize(entries.size());
  for_each_task(num_pieces, threads, [&](const size_t _i) {
    const auto [begin, end] = piece(entries.size(), num_pieces, _i);
    for (auto i = begin; i < end; ++i) {
      sorted.rows[i] = entries[i].row;
      sorted.time_stamps[i] = entries[i].time_stamp;
    }
  });
  return sorted;
}

namespace {

/// A type of its own (not a function pointer), so that the sorts and
/// merges inline it.
struct ByTimeThenRow {
  bool operator()(const Entry& _a, const Entry& _b) const {
    return _a.time_stamp < _b.time_stamp ||
           (_a.time_stamp == _b.time_stamp && _a.row < _b.row);
  }
};

constexpr ByTimeThenRow by_time_then_row;

/// The time stamp as an unsigned number in the order of the doubles (no
/// NaN): negative numbers flipped whole, the others with the sign bit set.
/// -0 is taken as 0, as the comparison takes it.
std::uint64_t time_key(const double _t) {
  const double t = _t == 0.0 ? 0.0 : _t;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &t, sizeof(bits));
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t(1) << 63);
}

/// Sorts entries without NaN time stamps whose rows ascend by time stamp,
/// then row, as std::sort with by_time_then_row does (the order is a strict
/// total order, so both give the same): a stable sort by time stamp keeps the
/// rows of equal time stamps ascending. It is a sort by the bytes of
/// time_key, lowest first, and skips the bytes that every entry shares (the
/// low bytes of whole numbers, the high ones of a short span of time).
void sort_ascending_rows(Entry* _first, Entry* _last,
                         std::vector<Entry>* _scratch) {
  const auto n = static_cast<size_t>(_last - _first);
  if (n < 256) {
    std::sort(_first, _last, by_time_then_row);
    return;
  }
  constexpr size_t bytes = sizeof(std::uint64_t);
  std::vector<size_t> counts(bytes * 256, 0);
  for (auto* it = _first; it != _last; ++it) {
    const auto key = time_key(it->time_stamp);
    for (size_t d = 0; d < bytes; ++d) {
      ++counts[d * 256 + ((key >> (8 * d)) & 0xff)];
    }
  }
  if (_scratch->size() < n) {
    _scratch->resize(n);
  }
  auto* from = _first;
  auto* to = _scratch->data();
  const auto first_key = time_key(_first->time_stamp);
  for (size_t d = 0; d < bytes; ++d) {
    auto* count = counts.data() + d * 256;
    if (count[(first_key >> (8 * d)) & 0xff] == n) {
      continue;
    }
    size_t sum = 0;
    for (size_t b = 0; b < 256; ++b) {
      const auto c = count[b];
      count[b] = sum;
      sum += c;
    }
    for (size_t i = 0; i < n; ++i) {
      const auto b = (time_key(from[i].time_stamp) >> (8 * d)) & 0xff;
      to[count[b]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != _first) {
    std::copy(from, from + n, _first);
  }
}

/// The union of one key's windows (t - memory, t] as disjoint intervals in
/// ascending order. t - memory does not fall as t grows, so a time stamp s
/// lies in the union exactly when the earliest end t >= s has
/// t - memory < s; empty windows (and NaN bounds) add nothing.
struct Reach {
  std::vector<double> lo;
  std::vector<double> hi;

  Reach(const std::pair<std::int32_t, double>* _begin,
        const std::pair<std::int32_t, double>* _end, const double _memory) {
    for (auto it = _begin; it != _end; ++it) {
      const double t = it->second;
      const double from = t - _memory;
      if (!(from < t)) {
        continue;
      }
      if (!hi.empty() && from <= hi.back()) {
        hi.back() = std::max(hi.back(), t);
      } else {
        lo.push_back(from);
        hi.push_back(t);
      }
    }
  }

  /// Whether _s (not NaN) lies in the union: the first interval that ends
  /// at or after _s starts before it. The search is std::lower_bound's
  /// without branches on the data (the time stamps come in no order, so a
  /// branch would be guessed wrong half of the time).
  bool contains(const double _s) const {
    auto n = hi.size();
    if (n == 0) {
      return false;
    }
    const double* base = hi.data();
    while (n > 1) {
      const auto half = n / 2;
      base = base[half] < _s ? base + half : base;
      n -= half;
    }
    const auto i = static_cast<size_t>(base - hi.data()) + (*base < _s ? 1 : 0);
    return i < hi.size() && lo[i] < _s;
  }
};

/// What make_reached builds, phase by phase: the candidates cut into
/// pieces with the reach of their keys (cut), pass one that keeps the
/// reached rows of each piece sorted (keep), the plan of pass two (plan)
/// and pass two that merges the pieces of each key straight into the
/// arrays (merge), both passes as one job of the pool (run).
///
/// Each piece writes into its own part of one buffer (as long as the
/// candidates), first touched on the workers. The pieces' tasks are
/// numbered first: the task that ends the last piece plans the merge, and
/// a merge task (taken only once every piece is taken) waits for that
/// plan. So the workers go from one pass to the next without a job of
/// their own, which would queue behind the work of the other indexes that
/// are built at the same time.
class ReachedRows {
 public:
  using Sorted = InMemoryIndex::Sorted;

  explicit ReachedRows(const InMemoryIndex::ReachParams& _params)
      : candidates_(_params.candidates),
        ends_(*_params.ends),
        memory_(_params.memory),
        nrows_(std::min(_params.join_keys.size(), _params.time_stamps.size())),
        ts_(_params.time_stamps.begin()) {}

  /// The reach of every key, and its candidates cut into pieces of a fixed
  /// length (the same pieces on any number of threads); false when the
  /// keys are not ascending.
  bool cut();

  /// Both passes on at most _threads threads: the rows, or nothing when a
  /// piece refused a row.
  std::optional<Sorted> run(const size_t _threads);

 private:
  struct Piece {
    size_t key;
    size_t begin;
    size_t end;
  };

  struct Span {
    const Entry* begin;
    const Entry* end;
    size_t size() const { return static_cast<size_t>(end - begin); }
  };

  /// The entries of key `key` from `from` on, before `to` (unbounded where
  /// unset).
  struct Part {
    size_t key;
    std::optional<Entry> from;
    std::optional<Entry> to;
  };

  /// Pass one for piece _i: keeps its reached rows and sorts them by time
  /// stamp, then row; the rows of a key ascend, so that is the order a
  /// stable sort by time stamp keeps. A row beyond the table or out of
  /// order refuses the piece.
  void keep(const size_t _i);

  /// What pass two needs from pass one, made once every piece is kept.
  void plan();

  /// The parts of key _j, whose _n kept entries the key's largest piece
  /// cuts into parts of a fixed length (the same on any number of threads;
  /// no more parts than the key has pieces). Every part knows where it
  /// starts from the positions of its first entry in the pieces.
  void cut_parts(const size_t _j, const size_t _n);

  /// Pass two for part _i.
  void merge(const size_t _i);

  /// Writes the entries of _ranges (each sorted) in order from position
  /// _out of the arrays on.
  void merge_ranges(std::vector<Span>* _ranges, size_t _out);

  /// The pieces, longest first, so that the last ones, which the merge
  /// tasks taken by then wait for, are short. Every piece writes only its
  /// own part of the buffer: the order changes nothing but the waits.
  std::vector<size_t> longest_first() const;

  const std::vector<std::pair<std::int32_t, fct::Range<const size_t*>>>&
      candidates_;
  const std::vector<std::pair<std::int32_t, double>>& ends_;
  const double memory_;
  const size_t nrows_;
  const double* const ts_;

  // cut()
  std::vector<Reach> reach_;
  std::vector<Piece> pieces_;
  std::vector<size_t> first_piece_;

  // Pass one: piece i writes piece_size_[i] entries from piece_begin_[i] of
  // the buffer on.
  std::vector<size_t> piece_begin_;
  Array<Entry> buffer_;
  std::vector<size_t> piece_size_;
  std::vector<char> refused_;

  // plan()
  std::vector<Span> kept_;
  Sorted sorted_;
  std::vector<size_t> key_offset_;
  std::vector<Part> parts_;
};

bool ReachedRows::cut() {
  reach_.reserve(candidates_.size());
  for (size_t j = 0; j < candidates_.size(); ++j) {
    const auto key = candidates_[j].first;
    if (j > 0 && !(candidates_[j - 1].first < key)) {
      return false;
    }
    const auto lo = std::lower_bound(
        ends_.begin(), ends_.end(), key,
        [](const auto& _e, const std::int32_t _k) { return _e.first < _k; });
    auto hi = lo;
    while (hi != ends_.end() && hi->first == key) {
      ++hi;
    }
    reach_.emplace_back(ends_.data() + (lo - ends_.begin()),
                        ends_.data() + (hi - ends_.begin()), memory_);
    first_piece_.push_back(pieces_.size());
    const auto n = candidates_[j].second.size();
    for (size_t b = 0; b < n; b += min_per_task_) {
      pieces_.push_back(Piece{j, b, std::min(n, b + min_per_task_)});
    }
  }
  first_piece_.push_back(pieces_.size());
  return true;
}

void ReachedRows::keep(const size_t _i) {
  const auto& p = pieces_[_i];
  const auto* rows = candidates_[p.key].second.begin();
  const auto& r = reach_[p.key];
  auto* const first = buffer_.data() + piece_begin_[_i];
  auto* out = first;
  // The time stamps lie far apart: each is asked for some rows ahead.
  constexpr size_t ahead = 16;
  for (auto i = p.begin; i < p.end; ++i) {
    const auto row = rows[i];
    if (row >= nrows_ || (i > 0 && !(rows[i - 1] < row))) {
      refused_[_i] = 1;
      return;
    }
    if (i + ahead < p.end && rows[i + ahead] < nrows_) {
      __builtin_prefetch(ts_ + rows[i + ahead]);
    }
    const double s = ts_[row];
    if (!std::isnan(s) && r.contains(s)) {
      *out++ = Entry{s, row};
    }
  }
  // A buffer per thread (a piece is short), kept from piece to piece.
  thread_local std::vector<Entry> scratch;
  sort_ascending_rows(first, out, &scratch);
  piece_size_[_i] = static_cast<size_t>(out - first);
}

void ReachedRows::plan() {
  kept_.resize(pieces_.size());
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const auto* b = buffer_.data() + piece_begin_[i];
    kept_[i] = Span{b, b + piece_size_[i]};
  }
  sorted_.key_begin.push_back(0);
  key_offset_.assign(candidates_.size(), 0);
  size_t total = 0;
  for (size_t j = 0; j < candidates_.size(); ++j) {
    key_offset_[j] = total;
    for (auto p = first_piece_[j]; p < first_piece_[j + 1]; ++p) {
      total += kept_[p].size();
    }
    if (total > key_offset_[j]) {
      sorted_.keys.push_back(candidates_[j].first);
      sorted_.key_begin.push_back(total);
    }
  }
  for (size_t j = 0; j < candidates_.size(); ++j) {
    const auto n = (j + 1 < candidates_.size() ? key_offset_[j + 1] : total) -
                   key_offset_[j];
    if (n > 0) {
      cut_parts(j, n);
    }
  }
  // One merge task per part: a part without one would leave its entries
  // unset.
  if (parts_.size() > pieces_.size()) {
    throw std::logic_error("Time-stamp index: more parts than pieces.");
  }
  // Left unset: the parts write every entry once, and take the page
  // faults of the fresh memory side by side.
  sorted_.rows.resize(total);
  sorted_.time_stamps.resize(total);
}

void ReachedRows::cut_parts(const size_t _j, const size_t _n) {
  const auto k = (_n + min_per_task_ - 1) / min_per_task_;
  auto largest = first_piece_[_j];
  for (auto p = first_piece_[_j]; p < first_piece_[_j + 1]; ++p) {
    if (kept_[p].size() > kept_[largest].size()) {
      largest = p;
    }
  }
  const auto& widest = kept_[largest];
  std::optional<Entry> from;
  for (size_t i = 1; i < k; ++i) {
    const auto& e = widest.begin[widest.size() * i / k];
    if (from && !by_time_then_row(*from, e)) {
      continue;
    }
    parts_.push_back(Part{_j, from, e});
    from = e;
  }
  parts_.push_back(Part{_j, from, std::nullopt});
}

void ReachedRows::merge(const size_t _i) {
  const auto& part = parts_[_i];
  std::vector<Span> ranges;
  auto out = key_offset_[part.key];
  for (auto p = first_piece_[part.key]; p < first_piece_[part.key + 1]; ++p) {
    const auto* begin = kept_[p].begin;
    const auto* end = kept_[p].end;
    const auto* first =
        part.from ? std::lower_bound(begin, end, *part.from, by_time_then_row)
                  : begin;
    const auto* last =
        part.to ? std::lower_bound(first, end, *part.to, by_time_then_row)
                : end;
    out += static_cast<size_t>(first - begin);
    if (first != last) {
      ranges.push_back(Span{first, last});
    }
  }
  merge_ranges(&ranges, out);
}

void ReachedRows::merge_ranges(std::vector<Span>* _ranges, size_t _out) {
  auto& ranges = *_ranges;
  const auto write = [&](const Entry& _e) {
    sorted_.rows[_out] = _e.row;
    sorted_.time_stamps[_out] = _e.time_stamp;
    ++_out;
  };
  if (ranges.size() <= 1) {
    if (!ranges.empty()) {
      std::for_each(ranges[0].begin, ranges[0].end, write);
    }
    return;
  }
  // More than two ranges are merged through a heap of their first
  // entries, straight into the arrays, until two are left: no two entries
  // are equal, so every merge gives the same order, and no buffer in
  // between is written. The range on top gives its entry and sinks to its
  // place again.
  const auto later = [](const Span& _x, const Span& _y) {
    return by_time_then_row(*_y.begin, *_x.begin);
  };
  if (ranges.size() > 2) {
    std::make_heap(ranges.begin(), ranges.end(), later);
    while (ranges.size() > 2) {
      auto& top = ranges.front();
      write(*top.begin++);
      if (top.begin == top.end) {
        std::pop_heap(ranges.begin(), ranges.end(), later);
        ranges.pop_back();
        continue;
      }
      // Sift the top down: the heap's root is its earliest entry.
      const auto n = ranges.size();
      size_t i = 0;
      const Span moving = ranges[0];
      while (true) {
        auto c = 2 * i + 1;
        if (c >= n) {
          break;
        }
        if (c + 1 < n && later(ranges[c], ranges[c + 1])) {
          ++c;
        }
        if (!later(moving, ranges[c])) {
          break;
        }
        ranges[i] = ranges[c];
        i = c;
      }
      ranges[i] = moving;
    }
  }
  auto a = ranges[0].begin;
  auto b = ranges[1].begin;
  while (a != ranges[0].end && b != ranges[1].end) {
    write(by_time_then_row(*b, *a) ? *b++ : *a++);
  }
  std::for_each(a, ranges[0].end, write);
  std::for_each(b, ranges[1].end, write);
}

std::vector<size_t> ReachedRows::longest_first() const {
  std::vector<size_t> order(pieces_.size());
  for (size_t i = 0; i < pieces_.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](const size_t _a, const size_t _b) {
                     return pieces_[_a].end - pieces_[_a].begin >
                            pieces_[_b].end - pieces_[_b].begin;
                   });
  return order;
}

std::optional<ReachedRows::Sorted> ReachedRows::run(const size_t _threads) {
  piece_begin_.assign(pieces_.size() + 1, 0);
  for (size_t i = 0; i < pieces_.size(); ++i) {
    piece_begin_[i + 1] = piece_begin_[i] + pieces_[i].end - pieces_[i].begin;
  }
  buffer_.resize(piece_begin_.back());
  piece_size_.assign(pieces_.size(), 0);
  refused_.assign(pieces_.size(), 0);

  // The pass that tasks are in: 0 while pieces are kept, then planned (the
  // merge may start) or stopped (a row refused or a task failed). Every
  // piece counts itself done even when it fails, so no merge task waits
  // for ever, and a failure is raised once the job is over.
  enum : int { keeping = 0, planned = 1, stopped = 2 };
  std::atomic<int> pass = keeping;
  std::atomic<size_t> pieces_done = 0;
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto fail = [&]() {
    const std::lock_guard<std::mutex> lock(failure_mutex);
    if (!failure) {
      failure = std::current_exception();
    }
  };
  const auto finish_keeping = [&]() {
    auto next = stopped;
    bool failed = false;
    {
      const std::lock_guard<std::mutex> lock(failure_mutex);
      failed = failure != nullptr;
    }
    if (!failed &&
        std::find(refused_.begin(), refused_.end(), 1) == refused_.end()) {
      try {
        plan();
        next = planned;
      } catch (...) {
        fail();
      }
    }
    pass.store(next);
    pass.notify_all();
  };
  const auto num_pieces = pieces_.size();
  if (num_pieces == 0) {
    finish_keeping();
  }
  const auto order = longest_first();
  // No key has more parts than pieces: num_pieces merge tasks are enough.
  for_each_task(2 * num_pieces, _threads, [&](const size_t _t) {
    if (_t < num_pieces) {
      try {
        keep(order[_t]);
      } catch (...) {
        fail();
      }
      if (pieces_done.fetch_add(1) + 1 == num_pieces) {
        finish_keeping();
      }
      return;
    }
    pass.wait(keeping);
    if (pass.load() != planned || _t - num_pieces >= parts_.size()) {
      return;
    }
    merge(_t - num_pieces);
  });
  if (failure) {
    std::rethrow_exception(failure);
  }
  if (pass.load() != planned) {
    return std::nullopt;
  }
  return std::move(sorted_);
}

}  // namespace

std::optional<InMemoryIndex::Sorted> InMemoryIndex::make_reached(
    const ReachParams& _params) {
  ReachedRows reached(_params);
  if (!reached.cut()) {
    return std::nullopt;
  }
  return reached.run(std::max<size_t>(_params.num_threads, 1));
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
