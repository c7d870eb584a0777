// The scores of a fit's candidates. The candidates are built over the
// sample's rows in batches (so that only a few batches of columns are alive
// at a time) and scored by their R-squared; all batches run in one run of
// the workers, which take units of work from shared counters: the rows of a
// batch in blocks, and, as soon as a batch is built, its candidates' scores
// one by one. A worker that loses its core to another process then holds up
// only the units it has taken, not a meeting of all workers per batch.
// Every value and score depends only on its row and candidate, and the
// batches are handed on in their order, so the result is the same on every
// number of threads.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "debug/Assert.hpp"
#include "kitespan/algorithm/KiteSpan.hpp"
#include "kitespan/algorithm/RSquared.hpp"
#include "fibers/ThreadDriver.hpp"

namespace kitespan {
namespace algorithm {
namespace {

/// The candidates of one batch.
constexpr size_t batch_size_ = 100;

/// The batches whose columns may be alive at once: one being scored (or
/// finishing its last units) while the next is built.
constexpr size_t slots_ = 2;

/// One batch of candidates and how far its work has come.
struct Batch {
  /// The candidates, as positions among all of them.
  std::vector<size_t> index;

  /// Its work per join (units numbered from 0).
  std::vector<KiteSpan::JoinWork> work;

  /// The number of units of work that build its values.
  size_t num_units = 0;

  /// The number of the first unit in the numbering of the whole pass.
  size_t first_unit = 0;

  /// The values, one column per candidate; there once ready is set.
  helpers::Features values;
  std::atomic<bool> ready = false;

  /// Units built; once all of them are, the scores can be computed.
  std::atomic<size_t> built = 0;
  std::atomic<bool> scorable = false;

  /// The next score to take, and the scores computed.
  std::atomic<size_t> next_score = 0;
  std::atomic<size_t> scored = 0;
  std::vector<double> scores;

  /// Set, under the pass's sink lock, once every score is computed.
  bool finished = false;
};

/// What the workers of one pass share besides the batches.
struct Pass {
  std::vector<std::unique_ptr<Batch>> batches;

  /// The next unit of work to take, across batches, and their number.
  std::atomic<size_t> next_unit = 0;
  size_t num_units = 0;

  /// The scores taken, and the number of candidates.
  std::atomic<size_t> scores_taken = 0;
  size_t num_scores = 0;

  /// The batches handed to the sink, in order (under sink_mutex).
  std::atomic<size_t> sunk = 0;
  std::mutex sink_mutex;

  /// Wakes workers that wait for a batch's columns or for scores to take.
  std::mutex mutex;
  std::condition_variable changed;

  void notify() {
    { const std::lock_guard<std::mutex> lock(mutex); }
    changed.notify_all();
  }

  /// Waits until _ready() holds, the pass failed, or a while has passed
  /// (the failure flag is set without a notice).
  template <class F>
  void wait(const F& _ready, const std::atomic<bool>& _failed) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(1),
                     [&] { return _failed.load() || _ready(); });
  }

  /// The number of the batch that unit _u belongs to.
  size_t batch_of(const size_t _u) const {
    const auto it =
        std::upper_bound(batches.begin(), batches.end(), _u,
                         [](const size_t _x, const std::unique_ptr<Batch>& _b) {
                           return _x < _b->first_unit;
                         });
    return static_cast<size_t>(std::prev(it) - batches.begin());
  }
};

/// The columns of a batch of _ncols candidates: those of _old whose storage
/// nobody else holds any more, the rest new and zero-filled. Every row of
/// the sample is written again in each column and the others were never
/// written, so a column taken over holds what a new one would.
helpers::Features take_columns(helpers::Features* _old, const size_t _nrows,
                               const size_t _ncols,
                               const std::optional<std::string>& _temp_dir,
                               const size_t _threads) {
  helpers::Features result;
  for (auto& f : *_old) {
    if (result.size() == _ncols) {
      break;
    }
    const bool alone = std::visit(
        [](const auto& _ptr) { return _ptr && _ptr.use_count() == 1; },
        f.ptr());
    if (alone && f.size() == _nrows) {
      result.push_back(std::move(f));
    }
  }
  _old->clear();
  if (result.size() < _ncols) {
    auto fresh = KiteSpan::make_columns(_nrows, _ncols - result.size(),
                                        _temp_dir, _threads);
    for (auto& f : fresh) {
      result.push_back(std::move(f));
    }
  }
  return result;
}

/// The subfeatures built, one entry per main table (empty for the tables
/// beyond them).
std::vector<std::optional<helpers::Features>> per_table(
    const size_t _num_tables, const std::vector<helpers::Features>& _built) {
  std::vector<std::optional<helpers::Features>> subfeatures(_num_tables);
  for (size_t p = 0; p < subfeatures.size() && p < _built.size(); ++p) {
    subfeatures[p] = _built[p];
  }
  return subfeatures;
}

/// The columns of the batches that take the first slots.
void open_first_slots(Pass* _pass, const size_t _nrows,
                      const std::optional<std::string>& _temp_dir,
                      const size_t _threads) {
  auto& pass = *_pass;
  for (size_t b = 0; b < pass.batches.size() && b < slots_; ++b) {
    auto& batch = *pass.batches[b];
    batch.values =
        KiteSpan::make_columns(_nrows, batch.index.size(), _temp_dir, _threads);
    batch.ready = true;
  }
}

/// The scoring side of a pass: the scores of the built batches, and the
/// finished batches handed on to the sink in their order.
class Scorer {
 public:
  Scorer(Pass* _pass, const helpers::FitParams& _params,
         const KiteSpan::Rows& _sample, const KiteSpan::BatchSink& _sink,
         const size_t _n, const size_t _nrows, const size_t _threads)
      : pass_(*_pass),
        params_(_params),
        sample_(_sample),
        sink_(_sink),
        n_(_n),
        nrows_(_nrows),
        threads_(_threads),
        means_(
            RSquared::calc_mean_targets(_params.population.targets, *_sample)),
        vars_(
            RSquared::calc_var_targets(_params.population.targets, *_sample)) {}

  /// Whether a built batch has scores left to take. Workers without work
  /// sleep until then rather than spin, so that they leave their cores to
  /// the workers that still build (or to other processes).
  bool scores_open() const {
    auto& pass = pass_;
    const auto first = pass.sunk.load();
    const auto last = std::min(first + slots_, pass.batches.size());
    for (auto b = first; b < last; ++b) {
      const auto& batch = *pass.batches[b];
      if (batch.scorable && batch.next_score.load() < batch.index.size()) {
        return true;
      }
    }
    return false;
  }

  /// Takes one score of a built batch and computes it; false when there is
  /// none to take.
  bool score_one() {
    auto& pass = pass_;
    const auto first = pass.sunk.load();
    const auto last = std::min(first + slots_, pass.batches.size());
    for (auto b = first; b < last; ++b) {
      auto& batch = *pass.batches[b];
      if (!batch.scorable) {
        continue;
      }
      const auto i = batch.next_score.fetch_add(1);
      if (i >= batch.index.size()) {
        continue;
      }
      pass.scores_taken.fetch_add(1);
      batch.scores[i] = RSquared::calc_for_feature(
          means_, vars_, params_.population.targets, batch.values[i], *sample_);
      if (batch.scored.fetch_add(1) + 1 == batch.index.size()) {
        finish(batch);
      }
      return true;
    }
    return false;
  }

 private:
  /// Hands the finished batches on in their order; the columns of each go
  /// to the batch that takes its slot.
  void finish(Batch& _batch) {
    auto& pass = pass_;
    const auto n = n_;
    const auto nrows = nrows_;
    const std::lock_guard<std::mutex> lock(pass.sink_mutex);
    _batch.finished = true;
    auto s = pass.sunk.load();
    while (s < pass.batches.size() && pass.batches[s]->finished) {
      auto& done = *pass.batches[s];
      const auto first = done.index.front();
      if (sink_) {
        sink_(first, done.values, done.scores);
      }
      if (params_.logger) {
        const auto end = first + done.index.size();
        params_.logger->log(
            "Built " + std::to_string(end) +
            " features. Progress: " + std::to_string(end * 100 / n) + "%.");
      }
      if (s + slots_ < pass.batches.size()) {
        auto& next = *pass.batches[s + slots_];
        next.values = take_columns(&done.values, nrows, next.index.size(),
                                   params_.temp_dir, threads_);
        next.ready = true;
      }
      done.values = helpers::Features();
      pass.sunk = ++s;
    }
    pass.notify();
  }

  Pass& pass_;
  const helpers::FitParams& params_;
  const KiteSpan::Rows& sample_;
  const KiteSpan::BatchSink& sink_;
  const size_t n_;
  const size_t nrows_;
  const size_t threads_;
  const std::vector<double> means_;
  const std::vector<double> vars_;
};

}  // namespace

std::vector<double> KiteSpan::calc_r_squared(
    const helpers::FitParams& _params, const Rows& _sample,
    const helpers::TableHolder* _holder, const BatchSink& _sink) const {
  const auto n = abstract_features().size();
  const auto ordered = order_rows(_params.population, _sample);

  // The batches share one holder and so one time-stamp index per join: the
  // sample's rows are the same in every batch.
  std::optional<helpers::TableHolder> own;
  if (!_holder) {
    own.emplace(make_table_holder(
        _params.peripheral, helpers::DataFrameView(_params.population, ordered),
        _params.word_indices));
    _holder = &*own;
  }
  const auto& holder = *_holder;

  // The batches share the rows in each join's order, too.
  const auto by_join = order_by_joins(holder, *ordered);

  // A subfeature's value depends only on its row: one build serves every
  // batch.
  std::vector<size_t> all(n);
  std::iota(all.begin(), all.end(), 0);
  const helpers::TransformParams params{.feature_container = std::nullopt,
                                        .index = all,
                                        .logger = nullptr,
                                        .peripheral = _params.peripheral,
                                        .population = _params.population,
                                        .temp_dir = _params.temp_dir,
                                        .word_indices = _params.word_indices};
  const auto built_subfeatures = build_subfeatures(params, ordered);
  auto subfeatures = per_table(holder.main_tables_.size(), built_subfeatures);

  const auto threads = get_num_threads();
  const auto nrows = _params.population.nrows();

  Pass pass;
  pass.num_scores = n;
  for (size_t f = 0; f < n; f += batch_size_) {
    auto batch = std::make_unique<Batch>();
    const auto end = std::min(f + batch_size_, n);
    batch->index.resize(end - f);
    std::iota(batch->index.begin(), batch->index.end(), f);
    // Refused before any worker starts, as the batch's transform would.
    check_features(holder, built_subfeatures, batch->index);
    batch->work =
        make_join_work(holder, batch->index, *ordered, threads, &by_join);
    size_t cols = 0;
    for (const auto& w : batch->work) {
      batch->num_units += w.units.num_blocks * w.units.num_groups;
      cols += w.cols.size();
    }
    // Every column is written whole (take_columns relies on it).
    if (cols != batch->index.size()) {
      debug::Assert::throw_exception(
          "KiteSpan: a candidate reads no join of the tables.");
    }
    batch->first_unit = pass.num_units;
    pass.num_units += batch->num_units;
    batch->scores.resize(batch->index.size());
    if (ordered->empty()) {
      batch->num_units = 0;
    }
    batch->scorable = batch->num_units == 0;
    pass.batches.push_back(std::move(batch));
  }
  if (ordered->empty()) {
    pass.num_units = 0;
  }

  open_first_slots(&pass, nrows, _params.temp_dir, threads);

  Scorer scorer(&pass, _params, _sample, _sink, n, nrows, threads);
  const auto scores_open = [&] { return scorer.scores_open(); };
  const auto score_one = [&] { return scorer.score_one(); };

  const auto features = abstract_features_;
  const auto worker = [&](const size_t, const std::atomic<bool>& _failed) {
    const auto cache = fct::Ref<Memoization>::make();
    std::vector<double> buffer;
    std::vector<std::optional<std::vector<ConditionParser::Predicate>>>
        conditions(pass.batches.size());

    while (!_failed) {
      // Scores first: they free the slot that a later batch waits for.
      if (score_one()) {
        continue;
      }
      const auto u = pass.next_unit.fetch_add(1);
      if (u >= pass.num_units) {
        if (pass.scores_taken.load() >= pass.num_scores) {
          return;
        }
        pass.wait(
            [&] {
              return pass.scores_taken.load() >= pass.num_scores ||
                     scores_open();
            },
            _failed);
        continue;
      }
      const auto b = pass.batch_of(u);
      auto& batch = *pass.batches[b];
      while (!batch.ready && !_failed) {
        if (!score_one()) {
          pass.wait([&] { return batch.ready.load() || scores_open(); },
                    _failed);
        }
      }
      if (_failed) {
        return;
      }
      if (!conditions[b]) {
        conditions[b] = ConditionParser::make_condition_functions(
            holder, batch.index, *features);
        if (b >= slots_) {
          conditions[b - slots_].reset();
        }
      }
      build_unit(holder, subfeatures, batch.index, *conditions[b], batch.work,
                 u - batch.first_unit, cache, &buffer, &batch.values);
      if (batch.built.fetch_add(1) + 1 == batch.num_units) {
        batch.scorable = true;
        pass.notify();
      }
    }
  };

  const auto workers = std::max<size_t>(
      std::min(threads, std::max(pass.num_units, pass.num_scores)), 1);
  if (n > 0) {
    fibers::ThreadDriver::run(workers, worker);
  }

  std::vector<double> scores;
  scores.reserve(n);
  for (const auto& batch : pass.batches) {
    scores.insert(scores.end(), batch->scores.begin(), batch->scores.end());
  }
  return scores;
}

}  // namespace algorithm
}  // namespace kitespan
