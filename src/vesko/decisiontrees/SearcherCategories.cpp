// The walks of a node's split search over categories and words: each one
// alone, then the chains of growing sets in the order of their averages.
#include "vesko/decisiontrees/Searcher.hpp"

namespace vesko {
namespace decisiontrees {
namespace search {

// Both branches hand categorical() a reader that turns a match into the rank of its code. They
// differ in how the row is found: the input table is indexed by ix_input directly, while the
// output side has to go through out.row().
void Searcher::categories(const DataUsed _kind, const size_t _col) {
  // Threshold walks still queued in walks_ run now, before this walk partitions the range they
  // read.
  run_walks();
  const auto& out = *ctx_.output;
  if (_kind == DataUsed::categorical_input) {
    const auto& col = ctx_.input->categoricals[_col];
    const auto* order = col.order.get();
    categorical(_kind, _col, order, [&](const Match& _m) {
      return helpers::rank_of(order, col[_m.ix_input]);
    });
    return;
  }
  const auto& col = out.df().categoricals[_col];
  const auto* order = col.order.get();
  categorical(_kind, _col, order, [&](const Match& _m) {
    return helpers::rank_of(order, col[out.row(_m.ix_output)]);
  });
}

// text() gets a table and a function from match to row, so the same walk serves both sides of the
// join.
void Searcher::texts(const DataUsed _kind, const size_t _col) {
  run_walks();
  const auto& out = *ctx_.output;
  if (_kind == DataUsed::text_input) {
    text(_kind, _col, *ctx_.input, [](const Match& _m) { return _m.ix_input; });
    return;
  }
  text(_kind, _col, out.df(),
       [&out](const Match& _m) { return out.row(_m.ix_output); });
}

// Proposes a single split: the matches whose two codes agree are brought to the front, and the
// range from 0 to p is moved as one block.
void Searcher::same_units_categorical(const size_t _i, const size_t _j) {
  run_walks();
  const auto& out = *ctx_.output;
  const auto& a = out.df().categoricals[_i];
  const auto& b = ctx_.input->categoricals[_j];
  // Two missing codes are not equal (as in SQL).
  const auto p = keep_first([&](const Match& _m) {
    const auto x = a[out.row(_m.ix_output)];
    // Testing x alone is enough, because equality then makes the other code non-negative too.
    // Codes -1 and -1 give false, 5 and 5 give true.
    return x >= 0 && x == b[_m.ix_input];
  });
  // The range handed to add() counts positions in the scratch list, so that list must take over
  // the order just made.
  std::copy(begin_, end_, scratch().begin());
  // The scratch list was filled by hand here rather than by a bucket sort, and shares_chains()
  // refuses to share while this flag is off.
  walk_ready_ = false;
  Split s;
  s.column_ = _i;
  s.column_input_ = _j;
  s.data_used_ = DataUsed::same_units_categorical;
  add(s, 0, p, true, false);
  flush();
  ctx_.aggregation->revert_to_commit();
}

// For each group c, gives the average weighted value of the matches outside it. All matches are
// summed once and each group's own sums subtracted, which avoids a pass over the complement per
// group. _groups must have an entry for each entry of _weights.
std::vector<double> Searcher::outside_sums(
    const std::vector<aggregations::Weights>& _weights,
    const std::vector<std::vector<const Match*>>& _groups) {
  const auto* agg = ctx_.aggregation;
  const auto& out = agg->output();
  const auto& in = agg->input();
  const auto k_out = out.ncols_;
  const auto k_in = in.ncols_;
  const double* out_data = k_out > 0 ? out.data_->data() : nullptr;
  const size_t* out_map = k_out > 0 ? out.rows_map_->data() : nullptr;
  const double* in_data = k_in > 0 ? in.data_->data() : nullptr;
  const size_t* in_map = k_in > 0 ? in.rows_map_->data() : nullptr;
  // The inputs of the matches _match(0) .. _match(_num - 1) added up, in
  // their order; a peripheral row's place and inputs lie all over the
  // tables, and are fetched a few matches ahead.
  const auto sums_of = [&](const size_t _num, const auto& _match, double* _s) {
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < _num; ++i) {
      if (k_in > 0) {
        // Fetching runs in two stages: the map entry is requested 16 matches ahead, so that it is
        // likely at hand when, 8 matches ahead, it is read to find the address of the data row.
        if (i + 2 * kAhead < _num) {
          __builtin_prefetch(in_map + _match(i + 2 * kAhead).ix_input);
        }
        if (i + kAhead < _num) {
          __builtin_prefetch(in_data +
                             in_map[_match(i + kAhead).ix_input] * k_in);
        }
      }
      const Match& m = _match(i);
      // Slot 0 counts the matches, then come the k_out output columns and the k_in input columns.
      // The weights w are read in the same layout, so w[0] acts as a constant term.
      _s[0] += 1.0;
      if (k_out > 0) {
        const double* o = out_data + out_map[m.ix_output] * k_out;
        for (size_t k = 0; k < k_out; ++k) {
          _s[1 + k] += o[k];
        }
      }
      if (k_in > 0) {
        const double* q = in_data + in_map[m.ix_input] * k_in;
        for (size_t k = 0; k < k_in; ++k) {
          _s[1 + k_out + k] += q[k];
        }
      }
    }
  };
  std::vector<double> total(1 + k_out + k_in, 0.0);
  sums_of(
      static_cast<size_t>(end_ - begin_),
      [this](const size_t _i) -> const Match& { return begin_[_i]; },
      total.data());
  const auto num = _weights.size();
  // Weighted sums fill the first half and match counts the second, so one reduction carries both.
  std::vector<double> result(2 * num, 0.0);
  for (size_t c = 0; c < num; ++c) {
    std::vector<double> own(total.size(), 0.0);
    const auto& group = _groups[c];
    sums_of(
        group.size(),
        [&group](const size_t _i) -> const Match& { return *group[_i]; },
        own.data());
    const auto& w = std::get<2>(_weights[c]);
    double s = 0.0;
    for (size_t j = 0; j < total.size(); ++j) {
      s += (total[j] - own[j]) * w[j];
    }
    result[c] = s;
    result[num + c] = total[0] - own[0];
  }
  // Sums and counts are reduced before dividing. With a sum of 6 over 2 matches on one worker and
  // 0 over 6 on another, the result is 6 / 8 = 0.75, not the mean of the two local averages, 1.5.
  ctx_.comm->all_reduce_sum(ctx_.worker, &result);
  std::vector<double> averages(num, 0.0);
  for (size_t c = 0; c < num; ++c) {
    // A group that holds every match leaves nothing outside, and its average is set to 0 instead
    // of dividing by zero.
    averages[c] = result[num + c] > 0.0 ? result[c] / result[num + c] : 0.0;
  }
  return averages;
}

// Orders the codes by falling average, with ties left in the incoming order. Codes 4, 7, 9 with
// averages 1, NaN, 3 come out as 9, 4, 7.
std::shared_ptr<const std::vector<std::int32_t>> Searcher::sort_codes(
    const std::vector<std::int32_t>& _codes,
    const std::vector<double>& _averages) {
  std::vector<size_t> order(_codes.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t _a, size_t _b) {
    const double x = _averages[_a];
    const double y = _averages[_b];
    // NaN goes last and two NaNs count as equal. A bare x > y would make NaN equivalent to every
    // number, which is not a valid ordering for the sort.
    if (std::isnan(y)) {
      return !std::isnan(x);
    }
    return x > y;
  });
  auto sorted = std::make_shared<std::vector<std::int32_t>>();
  for (const auto i : order) {
    sorted->push_back(_codes[i]);
  }
  return sorted;
}

// The walks read each match's code as its rank in the column's order
// (helpers::CategoryOrder), so that the buckets, the walks and the ties
// follow the texts rather than the order in which the project met them; the
// splits list codes.
template <class F>
void Searcher::categorical(const DataUsed _kind, const size_t _col,
                           const helpers::CategoryOrder* _order,
                           const F& _code) {
  // Matches with a negative rank are put behind the first n and take no part in the buckets.
  const auto n = keep_first([&](const Match& _m) { return _code(_m) >= 0; });
  // The start values are the ends of the int32 range the wrong way round, so a worker without
  // matches does not disturb the reduced bounds. lo stays above hi only if no worker has a match.
  double lo = 2147483647.0;
  double hi = -2147483648.0;
  for (size_t i = 0; i < n; ++i) {
    const double c = _code(begin_[i]);
    lo = std::min(lo, c);
    hi = std::max(hi, c);
  }
  const double count = reduce_min_max_count(&lo, &hi, n);
  if (lo > hi) {
    return;
  }
  const auto offset = static_cast<std::int32_t>(lo);
  // One bucket per rank in the span, gaps included: ranks 3 to 7 give offset 3 and 5 buckets.
  const auto num =
      static_cast<size_t>(static_cast<std::int32_t>(hi) - offset) + 1;
  const auto bounds = bucket_sort(n, num, [&](const Match& _m) {
    return static_cast<size_t>(_code(_m) - offset);
  });
  std::vector<double> present(num, 0.0);
  for (size_t k = 0; k < num; ++k) {
    present[k] = bounds[k + 1] > bounds[k] ? 1.0 : 0.0;
  }
  // A category seen by one worker must be listed by all, so that they propose the same splits in
  // the same order. Where it is absent locally, its bucket is just an empty range.
  ctx_.comm->all_reduce_max(&present);
  std::vector<std::int32_t> ranks;
  for (size_t k = 0; k < num; ++k) {
    if (present[k] > 0.0) {
      ranks.push_back(static_cast<std::int32_t>(k) + offset);
    }
  }
  if (ranks.size() < 2) {
    return;
  }
  std::vector<std::int32_t> codes;
  codes.reserve(ranks.size());
  for (const auto r : ranks) {
    codes.push_back(helpers::code_of(_order, r));
  }
  // In a large node any worker runs a share's singles, and then its
  // prefixes (the decision depends on reduced numbers only).
  const bool shared = shares_chains(count, codes.size());
  // The single splits share this one list, and split i selects the entry from i to i + 1.
  const auto list = std::make_shared<const std::vector<std::int32_t>>(codes);
  std::vector<std::vector<const Match*>> groups;
  std::vector<Split> splits;
  std::vector<std::pair<size_t, size_t>> ranges;
  scored_.clear();
  // Scores are kept for the singles only; the order of the prefixes is derived from them
  // afterwards.
  keep_scores_ = true;
  for (size_t i = 0; i < codes.size(); ++i) {
    const auto b = static_cast<size_t>(ranks[i] - offset);
    Split s;
    s.categories_used_ = list;
    s.begin_ = i;
    s.end_ = i + 1;
    s.column_ = _col;
    s.data_used_ = _kind;
    splits.push_back(s);
    ranges.emplace_back(bounds[b], bounds[b + 1]);
    groups.emplace_back();
    // These pointers lead into the scratch list, which must not be reordered or resized until
    // outside_sums() has read them.
    for (size_t q = bounds[b]; q < bounds[b + 1]; ++q) {
      groups.back().push_back(&scratch()[q]);
    }
  }
  propose_chain(splits, ranges, true, shared);
  keep_scores_ = false;
  // Ranks are sorted rather than codes because the buckets are found by rank. The codes for the
  // splits are looked up afterwards, in the same order.
  const auto sorted_ranks =
      sort_codes(ranks, outside_sums(first_weights(), groups));
  auto sorted = std::make_shared<std::vector<std::int32_t>>();
  sorted->reserve(sorted_ranks->size());
  for (const auto r : *sorted_ranks) {
    sorted->push_back(helpers::code_of(_order, r));
  }
  propose_prefixes(
      std::shared_ptr<const std::vector<std::int32_t>>(std::move(sorted)), _col,
      _kind,
      [&](const size_t _i) {
        // With offset 3, rank 5 leads to bucket 2, whose matches lie from bounds[2] to bounds[3].
        const auto b = static_cast<size_t>((*sorted_ranks)[_i] - offset);
        return std::make_pair(bounds[b], bounds[b + 1]);
      },
      shared);
}

bool Searcher::shares_chains(const double _count, const size_t _num) const {
  if (!grouped_ || !walk_ready_) {
    return false;
  }
  const auto unit = ctx_.aggregation->snapshot_size();
  return ctx_.comm->items_spread() &&
         _count >= static_cast<double>(FitContext::min_shared_walk.load()) &&
         _num * unit * sizeof(double) <= kGroupBytes;
}

// Scores one split per range. With _revert each range is moved back before the next, so every
// split stands alone; without it the ranges pile up. For ranges 0 to 3 and 3 to 5, the second
// split has moved 2 matches in the first case and 5 in the second.
void Searcher::propose_chain(
    const std::vector<Split>& _splits,
    const std::vector<std::pair<size_t, size_t>>& _ranges, const bool _revert,
    const bool _shared) {
  auto* agg = ctx_.aggregation;
  if (!_shared) {
    for (size_t i = 0; i < _splits.size(); ++i) {
      add(_splits[i], _ranges[i].first, _ranges[i].second, i == 0, _revert);
    }
    flush();
    agg->revert_to_commit();
    return;
  }
  // The chain writes its snapshots from slot 0, so earlier proposals are settled before its own
  // splits are queued.
  flush();
  if (_splits.empty()) {
    agg->revert_to_commit();
    return;
  }
  const auto unit = agg->snapshot_size();
  pending_.insert(pending_.end(), _splits.begin(), _splits.end());
  double* const snapshots = snapshot_room(_splits.size() * unit);
  const double* records = buffers().contributions.data();
  const std::uint32_t* order = buffers().order.data();
  const auto* own = agg;
  const auto chain = [&, own, unit, records, order, snapshots](const size_t) {
    // A thread's copy, whose room the next chain reuses (a chain runs to
    // its end without letting another fiber of the thread run).
    thread_local std::optional<aggregations::Aggregation> copy;
    if (copy) {
      *copy = *own;
    } else {
      copy.emplace(*own);
    }
    // A copy begins from the node's baseline placement, whatever the last chain on this thread
    // left in it.
    copy->place_node(weights_);
    double* out = snapshots;
    for (size_t i = 0; i < _ranges.size(); ++i, out += unit) {
      const auto [from, to] = _ranges[i];
      copy->move_listed(records, order + from, to - from, true);
      copy->snapshot_into(out);
      // The range goes back only after its snapshot has been written.
      if (_revert) {
        copy->move_listed(records, order + from, to - from, false);
      }
    }
  };
  // The reduction of flush() closes the chain, which any worker may run.
  const fibers::Communicator::Item item = chain;
  // The chain refers to locals and to the caller's ranges, so all of them must outlive the flush()
  // that closes it.
  const fibers::Communicator::ItemsGuard guard(ctx_.comm);
  ctx_.comm->offer_items(1, item);
  flush();
  agg->revert_to_commit();
}

// Unlike a category, a word can share its match with other words, so single words cannot be
// buckets. Each word gets its own partition of the matches, and buckets come in only for the
// prefixes.
template <class F>
void Searcher::text(const DataUsed _kind, const size_t _col,
                    const helpers::DataFrame& _df, const F& _row) {
  const auto& index = _df.word_indices.at(_col);
  const auto vocab = index->size();
  std::vector<double> present(vocab, 0.0);
  for (auto* m = begin_; m != end_; ++m) {
    for (const auto w : index->range(_row(*m))) {
      present[static_cast<size_t>(w)] = 1.0;
    }
  }
  if (vocab > 0) {
    ctx_.comm->all_reduce_max(&present);
  }
  std::vector<std::int32_t> words;
  for (size_t w = 0; w < vocab; ++w) {
    if (present[w] > 0.0) {
      words.push_back(static_cast<std::int32_t>(w));
    }
  }
  if (words.empty()) {
    return;
  }
  const auto list = std::make_shared<const std::vector<std::int32_t>>(words);
  std::copy(begin_, end_, scratch().begin());
  // The words reorder the scratch list themselves: their moves read the
  // matches.
  walk_ready_ = false;
  std::vector<std::vector<const Match*>> groups;
  scored_.clear();
  keep_scores_ = true;
  // The baseline: every match on the smaller side.
  ctx_.aggregation->place_node(weights_);
  for (size_t i = 0; i < words.size(); ++i) {
    // The matches whose text holds the word go first.
    const auto w = words[i];
    const auto holds = [&](const Match& _m) {
      for (const auto x : index->range(_row(_m))) {
        if (x == w) {
          return true;
        }
      }
      return false;
    };
    auto& matches = scratch();
    // Each word starts again from the range's order, so the order of its matches does not depend
    // on the words before it.
    std::copy(begin_, end_, matches.begin());
    const auto mid = static_cast<size_t>(
        std::stable_partition(matches.begin(), matches.end(), holds) -
        matches.begin());
    Split s;
    s.categories_used_ = list;
    s.begin_ = i;
    s.end_ = i + 1;
    s.column_ = _col;
    s.data_used_ = _kind;
    // The baseline was placed before the loop, so no split here asks for it; the last argument has
    // the word's matches moved back before the next word.
    add(s, 0, mid, false, true);
    groups.emplace_back();
    // The pointers lead into the range and not the scratch list, which the next word overwrites.
    for (auto* m = begin_; m != end_; ++m) {
      if (holds(*m)) {
        groups.back().push_back(m);
      }
    }
  }
  flush();
  keep_scores_ = false;
  ctx_.aggregation->revert_to_commit();
  const auto sorted = sort_codes(words, outside_sums(first_weights(), groups));
  // The first listed word of each match's row decides its bucket.
  std::vector<size_t> rank(vocab, words.size());
  // Turns the sorted list round: rank[w] is the place of word w, and words not listed keep
  // words.size().
  for (size_t i = 0; i < sorted->size(); ++i) {
    rank[static_cast<size_t>((*sorted)[i])] = i;
  }
  // A match belongs to a prefix as soon as its best placed word does. With words at places 4 and 1
  // it goes into bucket 1, enters with the second prefix and is not moved again at place 4.
  const auto first_rank = [&](const Match& _m) {
    size_t r = words.size();
    for (const auto x : index->range(_row(_m))) {
      r = std::min(r, rank[static_cast<size_t>(x)]);
    }
    return r;
  };
  // Rows without words get words.size() as their rank and are left behind the first n.
  const auto n = keep_first(
      [&](const Match& _m) { return first_rank(_m) < words.size(); });
  const auto bounds = bucket_sort(n, words.size(), first_rank);
  propose_prefixes(sorted, _col, _kind, [&](const size_t _i) {
    return std::make_pair(bounds[_i], bounds[_i + 1]);
  });
}

// Split i takes the first i + 1 entries of the sorted list, but its range holds only what entry i
// adds. Three codes give the sets 0 to 1, 0 to 2 and 0 to 3.
template <class F>
void Searcher::propose_prefixes(
    const std::shared_ptr<const std::vector<std::int32_t>>& _sorted,
    const size_t _col, const DataUsed _kind, const F& _range,
    const bool _shared) {
  std::vector<Split> splits;
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t i = 0; i < _sorted->size(); ++i) {
    Split s;
    s.categories_used_ = _sorted;
    s.begin_ = 0;
    s.end_ = i + 1;
    s.column_ = _col;
    s.data_used_ = _kind;
    splits.push_back(s);
    ranges.push_back(_range(i));
  }
  // No revert: each set builds on the matches already moved for the one before, so the ranges must
  // be in list order and must not overlap.
  propose_chain(splits, ranges, false, _shared);
}

}  // namespace search
}  // namespace decisiontrees
}  // namespace vesko
