// The walks of a node's split search over categories and words: the
// node's codes, each one alone, then the sets of codes in the order of
// their averages.
#include "dravik/decisiontrees/Search.hpp"

namespace dravik {
namespace decisiontrees {
namespace search {

// Groups the node's matches by code so that each code's matches form one contiguous run, which the
// later walks move as a block. Matches with a negative code end up behind mid and join no run. A
// narrow range is walked here at once; a wide one only leaves its flags in _flags for
// single_categories.
void Search::sort_categories(const size_t _t, Task* _task,
                             std::vector<double>* _flags, Batch* _walks) {
  if (!_task->in_order) {
    read_waiting(_walks);
  }
  std::int32_t* const codes = codes_of(*_task, &ctx->codes);
  // From here on codes[0] to codes[num_mid - 1] are the non-negative ones, which the counting and
  // the grouping below rely on.
  const size_t num_mid =
      partition_along(codes, [](const std::int32_t _c) { return _c >= 0; });
  Match* mid = begin + num_mid;

  // The smallest and the largest code over all workers (find_ranges).
  const double lo = _task->lo;
  const double hi = _task->hi;
  // No worker has a code to offer. Returning before has_range is set makes single_categories skip
  // the task, and the casts below never see a NaN.
  if (std::isnan(lo) || lo > hi) {
    return;
  }
  const auto min_code = static_cast<std::int32_t>(lo);
  // Both ends count: lo = 3 and hi = 6 give a width of 4.
  const auto width = static_cast<size_t>(hi - lo) + 1;

  _task->has_range = true;
  _task->order = ctx->router.order(_task->kind, _task->column);
  _task->min_code = min_code;
  _task->width = width;
  _task->direct = width <= max_direct_codes_;
  auto& offsets = _task->offsets;
  // Counts are stored one place up, so that summing them later turns each entry into the start of
  // its run. With min_code 3, the codes 3, 3, 6 give 0, 2, 0, 0, 1.
  offsets.assign(width + 1, 0);
  for (size_t i = 0; i < num_mid; ++i) {
    ++offsets[static_cast<size_t>(codes[i] - min_code) + 1];
  }
  if (!_task->direct) {
    // Several tasks can share _flags, so the task keeps an index and not a pointer, which a later
    // resize could leave dangling.
    _task->flags_at = _flags->size();
    _flags->resize(_flags->size() + width, 0.0);
    double* flags = _flags->data() + _task->flags_at;
    for (size_t j = 0; j < width; ++j) {
      // This has to be read before sort_into gets the offsets, while they are still plain counts.
      flags[j] = offsets[j + 1] > 0 ? 1.0 : 0.0;
    }
  }
  sort_into(
      mid, &offsets,
      [&](const size_t _i) {
        return static_cast<size_t>(codes[_i] - min_code);
      },
      &_task->rows);
  if (_task->direct) {
    auto list = std::make_shared<std::vector<std::int32_t>>(width);
    // Every place in the range gets an entry, even one that no match holds; drop_lone_codes later
    // checks how many were really held.
    for (size_t j = 0; j < width; ++j) {
      (*list)[j] = helpers::code_of(_task->order,
                                    min_code + static_cast<std::int32_t>(j));
    }
    walk_single_codes(_t, _task, list, _walks);
  }
}

// Does for directly walked tasks what the size check in single_categories does for the others:
// with fewer than two codes present there is nothing to tell apart. Greater sides of 5, 0, 0 count
// as one held code and clear the candidates; 5, 0, 2 count as two and keep them.
void Search::drop_lone_codes(const Batch& _walks, std::vector<Task>* _tasks) {
  // A column's positions all lie in one batch.
  std::vector<size_t> held(_tasks->size(), 0);
  std::vector<char> in_batch(_tasks->size(), 0);
  for (size_t i = 0; i < _walks.size(); ++i) {
    in_batch[_walks.owners[i]] = 1;
    if (_walks.greater[i] > 0.0) {
      ++held[_walks.owners[i]];
    }
  }
  for (size_t t = 0; t < _tasks->size(); ++t) {
    auto& task = (*_tasks)[t];
    // Without in_batch, a task that has no position in this batch would show zero held codes and
    // lose its candidates wrongly.
    if (in_batch[t] && task.type == Task::Type::categories && task.direct &&
        held[t] < 2) {
      task.candidates.clear();
      task.list = nullptr;
    }
  }
}

// Expects a task that sort_categories left not direct, since flags_at is set only for those.
void Search::single_categories(const size_t _t, Task* _task,
                               const std::vector<double>& _flags,
                               Batch* _singles) const {
  if (!_task->has_range) {
    return;
  }
  const auto list = codes_of_ranks(
      *_task,
      flagged(_flags.data() + _task->flags_at, _task->width, _task->min_code));
  if (list->size() < 2) {
    return;
  }
  walk_single_codes(_t, _task, list, _singles);
}

// Rates each code against all the rest. Split i points at the single entry [i, i + 1) of the
// shared list. The runs behind bucket_begin and bucket_end must exist already, so sort_categories
// comes first.
void Search::walk_single_codes(
    const size_t _t, Task* _task,
    const std::shared_ptr<std::vector<std::int32_t>>& _list,
    Batch* _batch) const {
  _task->list = _list;
  const Split proto;
  for (size_t i = 0; i < _list->size(); ++i) {
    const auto c = (*_list)[i];
    Split split = proto;
    split.categories_used_ = _task->list;
    split.begin_ = i;
    split.end_ = i + 1;
    split.column_ = _task->column;
    split.data_used_ = _task->kind;
    ctx->state->move_to_greater(bucket_begin(*_task, c), bucket_end(*_task, c));
    keep(_batch, _t, split);
    // Moving the run back keeps the next code alone on the greater side; category_sets leaves this
    // step out so that its sets grow.
    ctx->state->move_to_smaller(bucket_begin(*_task, c), bucket_end(*_task, c));
  }
  ctx->state->reset_walk();
}

// Walks the prefixes of the ranking: ranked codes 7, 2, 5 give the sets {7}, {7, 2} and {7, 2, 5}.
// All splits share one list and differ only in end_. The candidates must already hold the rated
// single codes.
void Search::category_sets(const size_t _t, Task* _task, Batch* _sets) const {
  const auto ranked = ranked_codes(_task->candidates, 0);
  const auto shared_ranked =
      std::shared_ptr<const std::vector<std::int32_t>>(ranked);
  const Split proto;
  for (size_t i = 0; i < ranked->size(); ++i) {
    const auto c = (*ranked)[i];
    Split split = proto;
    split.categories_used_ = shared_ranked;
    split.begin_ = 0;
    split.end_ = i + 1;
    split.column_ = _task->column;
    split.data_used_ = _task->kind;
    ctx->state->move_to_greater(bucket_begin(*_task, c), bucket_end(*_task, c));
    keep(_sets, _t, split);
  }
  ctx->state->reset_walk();
}

// Orders codes by falling weights_[2]: values 0.2, 0.9, 0.5 for codes 4, 6, 8 give 6, 8, 4. It
// reads just the entry at begin_, so from _first on the list must hold single-code splits only.
std::shared_ptr<std::vector<std::int32_t>> Search::ranked_codes(
    const std::vector<CandidateSplit>& _list, const size_t _first) {
  std::vector<std::pair<double, std::int32_t>> ranking;
  for (size_t i = _first; i < _list.size(); ++i) {
    const auto& w = _list[i].weights_;
    // A NaN key would break the strict ordering that stable_sort requires, so such candidates stay
    // out of the ranking and of all sets built from it.
    if (std::isnan(w[1]) || std::isnan(w[2])) {
      continue;
    }
    const auto& s = _list[i].split_;
    ranking.emplace_back(w[2], (*s.categories_used_)[s.begin_]);
  }
  std::stable_sort(
      ranking.begin(), ranking.end(),
      [](const auto& _a, const auto& _b) { return _a.first > _b.first; });
  auto ranked = std::make_shared<std::vector<std::int32_t>>();
  for (const auto& [w, c] : ranking) {
    ranked->push_back(c);
  }
  return ranked;
}

std::shared_ptr<std::vector<std::int32_t>> Search::ranked_codes(
    const size_t _first) const {
  return ranked_codes(*out, _first);
}

void Search::same_units_categorical(const size_t _t, const Task& _task,
                                    Batch* _walks) {
  read_waiting(_walks);
  Split split;
  split.column_ = _task.column;
  split.column_input_ = _task.column_input;
  split.data_used_ = DataUsed::same_units_categorical;
  Match* mid = ctx->router.partition(split, begin, end);
  ctx->state->move_to_greater(begin, mid);
  keep(_walks, _t, split);
  ctx->state->reset_walk();
}

// Works in two passes: each word alone, then growing sets of words in ranked order. Unlike a
// category, a word shares its matches with other words, so each pass needs its own grouping of the
// matches.
void Search::texts(const DataUsed _kind, const size_t _column) const {
  const auto& router = ctx->router;
  const auto& df = router.text_table(_kind);
  const auto& index = df.word_indices.at(_column);
  if (!index) {
    throw std::runtime_error("Dravik: the text column '" +
                             df.text.at(_column).name +
                             "' has no index of words.");
  }
  const auto& column = df.text.at(_column);
  const auto vocab = index->size();
  // Every match's words, visited by _f(match, word).
  const auto each_word = [&](const auto& _f) {
    for (auto m = begin; m != end; ++m) {
      const auto row = router.text_row(_kind, *m);
      if (column[row].is_null()) {
        continue;
      }
      for (const auto w : index->range(row)) {
        _f(*m, static_cast<size_t>(w));
      }
    }
  };

  // The words that some match holds on some worker, and the matches of
  // each word grouped by word (a match once per word it holds).
  std::vector<double> flags(vocab, 0.0);
  std::vector<size_t> offsets(vocab + 1, 0);
  each_word([&](const Match&, const size_t _w) {
    flags[_w] = 1.0;
    ++offsets[_w + 1];
  });
  // After this all workers walk the same words in the same order, and leave together if there are
  // none. A word without a match on this worker simply has an empty run.
  reduce_max(&flags);
  const auto list = flagged(flags, 0);
  if (list->empty()) {
    return;
  }
  // Turns counts into starts: 0, 2, 0, 3 becomes 0, 2, 2, 5, so word 1 has the empty run from 2 to
  // 2.
  for (size_t w = 1; w < offsets.size(); ++w) {
    offsets[w] += offsets[w - 1];
  }
  std::vector<Match> grouped(offsets[vocab]);
  {
    // The write positions advance in a copy, because offsets is still needed for the run bounds
    // below.
    std::vector<size_t> next(offsets.begin(), offsets.end() - 1);
    each_word(
        [&](const Match& _m, const size_t _w) { grouped[next[_w]++] = _m; });
  }

  const auto shared_list =
      std::shared_ptr<const std::vector<std::int32_t>>(list);
  // Taken before rate_all adds the single words to out, so that ranked_codes skips the candidates
  // of earlier columns.
  const auto first = out->size();
  const Split proto;
  {
    const Match* base = grouped.data();
    std::vector<Split> splits;
    std::vector<double> snapshots;
    for (size_t i = 0; i < list->size(); ++i) {
      const auto w = static_cast<size_t>((*list)[i]);
      Split split = proto;
      split.categories_used_ = shared_list;
      split.begin_ = i;
      split.end_ = i + 1;
      split.column_ = _column;
      split.data_used_ = _kind;
      ctx->state->move_to_greater(base + offsets[w], base + offsets[w + 1]);
      splits.push_back(split);
      keep(&snapshots);
      ctx->state->move_to_smaller(base + offsets[w], base + offsets[w + 1]);
    }
    ctx->state->reset_walk();
    rate_all(&snapshots, splits);
  }

  const auto ranked = ranked_codes(first);
  if (ranked->empty()) {
    return;
  }
  // Each match under the first ranked word that its text holds.
  const auto none = ranked->size();
  std::vector<size_t> rank_of(vocab, none);
  for (size_t i = 0; i < ranked->size(); ++i) {
    rank_of[static_cast<size_t>((*ranked)[i])] = i;
  }
  // A match must move to the greater side only once, when the first set containing one of its
  // words is reached. A text with words of ranks 1 and 3 therefore belongs to rank 1. Null texts
  // and texts without a ranked word get none.
  const auto first_rank = [&](const Match& _m) {
    size_t r = none;
    const auto row = router.text_row(_kind, _m);
    if (!column[row].is_null()) {
      for (const auto w : index->range(row)) {
        r = std::min(r, rank_of[static_cast<size_t>(w)]);
      }
    }
    return r;
  };
  // Ranks run from 0 to none inclusive, and counts sit one place up, hence two extra entries.
  std::vector<size_t> bounds(none + 2, 0);
  for (auto m = begin; m != end; ++m) {
    ++bounds[first_rank(*m) + 1];
  }
  const std::uint32_t* base = sort_into_scratch(
      end, &bounds, [&](const size_t _i) { return first_rank(begin[_i]); });
  const auto shared_ranked =
      std::shared_ptr<const std::vector<std::int32_t>>(ranked);
  std::vector<Split> splits;
  std::vector<double> snapshots;
  // Stops before the group of none, so matches without a ranked word stay on the smaller side
  // throughout. Nothing is moved back between steps, which makes each set include the one before.
  for (size_t i = 0; i < ranked->size(); ++i) {
    Split split = proto;
    split.categories_used_ = shared_ranked;
    split.begin_ = 0;
    split.end_ = i + 1;
    split.column_ = _column;
    split.data_used_ = _kind;
    ctx->state->move_to_greater(base + bounds[i], base + bounds[i + 1]);
    splits.push_back(split);
    keep(&snapshots);
  }
  ctx->state->reset_walk();
  rate_all(&snapshots, splits);
}

}  // namespace search
}  // namespace decisiontrees
}  // namespace dravik
