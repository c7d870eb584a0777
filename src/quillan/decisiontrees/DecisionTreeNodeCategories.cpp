// The split search's passes over categories and words: each item alone,
// then the growing sets of items in the order of their averages.
#include "quillan/decisiontrees/DecisionTree.hpp"
#include "quillan/decisiontrees/SearchSupport.hpp"

namespace quillan {
namespace decisiontrees {

using namespace search;

template <class Index>
void DecisionTreeNode::try_items(
    const TreeContext& _ctx, const size_t _column, const DataUsed _kind,
    const bool _has_matches,
    const std::shared_ptr<const std::vector<std::int32_t>>& _items,
    const Index& _index, Candidates* _candidates,
    const aggregations::GroupView* _view,
    const helpers::CategoryOrder* _order) {
  auto& agg = *_ctx.aggregation;
  auto& criterion = agg.criterion();
  const auto n = _items->size();
  const bool activate = !is_activated_;
  // The codes of a list of items.
  const auto codes_of =
      [_order](const std::shared_ptr<const std::vector<std::int32_t>>& _list)
      -> std::shared_ptr<const std::vector<std::int32_t>> {
    if (!_order) {
      return _list;
    }
    auto codes = std::make_shared<std::vector<std::int32_t>>();
    codes->reserve(_list->size());
    for (const auto r : *_list) {
      codes->push_back(_order->code(r));
    }
    return codes;
  };
  const auto add =
      [&](const bool _app,
          const std::shared_ptr<const std::vector<std::int32_t>>& _list,
          const size_t _begin, const size_t _end) {
        Split split;
        split.apply_from_above_ = _app;
        split.column_used_ = _column;
        split.data_used_ = _kind;
        split.categories_used_ = _list;
        split.categories_used_begin_ = _begin;
        split.categories_used_end_ = _end;
        _candidates->push_back(std::move(split));
      };
  // The walks read a copy of the node's matches where the kind allows it
  // (the same steps, in the same order, in sequence in memory).
  aggregations::GroupView made;
  const bool compact =
      _has_matches &&
      (_view != nullptr ||
       (agg.walks_values() &&
        agg.workspace().num_rows() <=
            std::numeric_limits<std::uint32_t>::max() &&
        aggregations::group_view(_index, &agg.workspace().group_walk, &made)));
  const aggregations::GroupView& view = _view != nullptr ? *_view : made;
  const auto walk = [&](const std::vector<std::int32_t>& _a,
                        const std::vector<std::int32_t>& _b,
                        const aggregations::Revert _revert) {
    if (!_has_matches) {
      for (size_t k = 0; k < 2 * n; ++k) {
        agg.stage(0.0, 0.0);
      }
      return;
    }
    if (compact) {
      agg.flip_groups_values(activate, true, _revert, _a.begin(), _a.end(),
                             view);
      agg.flip_groups_values(activate, false, _revert, _b.begin(), _b.end(),
                             view);
      return;
    }
    agg.flip_groups(activate, true, _revert, _a.begin(), _a.end(), _index);
    agg.flip_groups(activate, false, _revert, _b.begin(), _b.end(), _index);
  };

  const auto item_codes = codes_of(_items);
  for (const bool app : {false, true}) {
    for (size_t k = 0; k < n; ++k) {
      add(app, item_codes, k, k + 1);
    }
  }
  walk(*_items, *_items, aggregations::Revert::after_each);

  if (n <= 2 || !_ctx.hp->allow_sets_) {
    return;
  }
  // The items ranked by their own stages, best first; ties keep the
  // ascending order of the items, so every worker ranks alike.
  const auto e = criterion.storage_ix();
  const auto orders = criterion.argsort(e - 2 * n, e, 2);
  const auto ranked = [&](const std::vector<size_t>& _order) {
    auto list = std::make_shared<std::vector<std::int32_t>>();
    for (const auto k : _order) {
      list->push_back(_items->at(k));
    }
    return std::shared_ptr<const std::vector<std::int32_t>>(list);
  };
  const auto a = ranked(orders.at(0));
  const auto b = ranked(orders.at(1));
  const auto a_codes = codes_of(a);
  const auto b_codes = codes_of(b);
  for (size_t k = 1; k <= n; ++k) {
    add(false, a_codes, 0, k);
  }
  for (size_t k = 1; k <= n; ++k) {
    add(true, b_codes, 0, k);
  }
  walk(*a, *b, aggregations::Revert::accumulate);
}

void DecisionTreeNode::try_categorical_values(
    const TreeContext& _ctx, const size_t _column, const DataUsed _kind,
    Iter _first, Iter _last, Candidates* _candidates,
    const helpers::CategoryOrder* _order) {
  const auto mid = std::stable_partition(_first, _last, [](const Match* _m) {
    return _m->categorical_value >= 0;
  });
  _ctx.aggregation->workspace().value_walk.copy_valid = false;
  // The codes in match order, read once: the passes below read them in
  // sequence instead of through the scattered matches.
  std::vector<std::int32_t> codes;
  codes.reserve(static_cast<size_t>(mid - _first));
  double lo = 2147483647.0;
  double hi = -2147483648.0;
  for (auto it = _first; it != mid; ++it) {
    const auto c = helpers::rank_of(_order, (*it)->categorical_value);
    codes.push_back(c);
    lo = std::min(lo, static_cast<double>(c));
    hi = std::max(hi, static_cast<double>(c));
  }
  std::tie(lo, hi) = reduce_range(_ctx, lo, hi);
  if (hi < lo) {
    return;
  }
  const auto minimum = static_cast<std::int32_t>(lo);
  const auto range = static_cast<size_t>(hi - lo);
  aggregations::CategoryIndex index;
  index.minimum_ = minimum;
  index.indptr_.assign(range + 2, 0);
  std::vector<double> marks(range + 1, 0.0);
  for (const auto c : codes) {
    const auto k = static_cast<size_t>(c - minimum);
    ++index.indptr_[k + 1];
    marks[k] = 1.0;
  }
  for (size_t k = 1; k < index.indptr_.size(); ++k) {
    index.indptr_[k] += index.indptr_[k - 1];
  }
  index.matches_.assign(static_cast<size_t>(_last - _first), nullptr);
  auto next = index.indptr_;
  for (size_t i = 0; i < codes.size(); ++i) {
    const auto k = static_cast<size_t>(codes[i] - minimum);
    index.matches_[next[k]++] = _first[static_cast<std::ptrdiff_t>(i)];
  }
  std::copy(mid, _last,
            index.matches_.begin() +
                static_cast<std::ptrdiff_t>(index.indptr_.back()));
  _ctx.comm->all_reduce_max(&marks);
  auto items = std::make_shared<std::vector<std::int32_t>>();
  for (size_t k = 0; k < marks.size(); ++k) {
    if (marks[k] > 0.0) {
      items->push_back(minimum + static_cast<std::int32_t>(k));
    }
  }
  try_items(_ctx, _column, _kind, _first != _last, items, index, _candidates,
            nullptr, _order);
}

void DecisionTreeNode::try_categorical_column(
    const TreeContext& _ctx, const size_t _column, const DataUsed _kind,
    const helpers::Column<std::int32_t>& _codes, const bool _by_population,
    const helpers::DataFrameView& _population, Iter _first, Iter _last,
    Candidates* _candidates, std::optional<BinsToWalk>* _pending) {
  // The steps of try_categorical_values, over the copies: the codes come
  // from the column by the copy's rows, the matches without a code move
  // behind the others (the same stable partition, which the copy follows),
  // and the index is the counting sort of the copy's rows and values.
  auto& ws = _ctx.aggregation->workspace();
  auto& w = ws.value_walk;
  auto& g = ws.group_walk;
  const auto n = static_cast<size_t>(_last - _first);
  copy_node(_first, n, &w,
            _ctx.aggregation->walks_places() ? ws.records_begin : nullptr);
#ifndef NDEBUG
  // The copy's states are the node's: every match of a node is on its side.
  for (auto it = _first; it != _last; ++it) {
    if ((*it)->activated != is_activated_) {
      throw std::logic_error("A match of a node is not on the node's side.");
    }
  }
#endif

  auto& bins = ws.root_bins;
  const bool shares = depth_ == 1 && bins.budget > 0;
  auto root = share_root(&bins, shares, static_cast<int>(_kind), _column, w);
  Workspace::RootBins::Entry* entry = root.entry;
  const bool hit = entry != nullptr;
  const auto order = std::move(root.order);

  auto* peripheral_rows = w.copy_peripheral.data();
  auto* population_rows = w.copy_population.data();
  auto* values = w.copy_values.data();
  const std::int32_t* column = _codes.data_ptr;
  // A match's rank in the column's order stands for its code in the walks.
  const auto* rank_order = _codes.order.get();
  const auto code = [&](const size_t _i) {
    return helpers::rank_of(rank_order,
                            _by_population
                                ? column[_population.row(population_rows[_i])]
                                : column[peripheral_rows[_i]]);
  };
  make_room(&w.node_codes, n);
  auto* codes = w.node_codes.data();
  clear_nulls(&w);
  std::vector<std::uint32_t> nulls;
  size_t k = 0;
  const auto drop = [&](const size_t _i) {
    set_aside(_first, _i, &w, order ? &nulls : nullptr);
  };
  const auto keep = [&](const size_t _i) __attribute__((always_inline)) {
    move_up(_first, _i, k++, &w);
  };
  if (hit) {
    replay_nulls(entry->nulls, n, drop, keep);
  } else {
    constexpr size_t far = 48;
    k = keep_read(
        _first, n, &w, codes,
        [&](const size_t _i) __attribute__((always_inline)) {
          if (!_by_population && _i + far < n) {
            __builtin_prefetch(column + peripheral_rows[_i + far]);
          }
          return code(_i);
        },
        [](const std::int32_t _c) { return _c >= 0; }, drop);
  }
  move_nulls_behind(_first, k, n, &w);
  if (order) {
    entry = keep_root_entry(&bins, static_cast<int>(_kind), _column, n, order,
                            std::move(nulls), 0);
  }

  // The range of the codes over all workers, in one meeting.
  double lo = 2147483647.0;
  double hi = -2147483648.0;
  if (hit) {
    lo = entry->lo;
    hi = -entry->neg_hi;
  } else if (k > 0) {
    // Over the codes themselves (a loop the compiler runs several codes at
    // a time), whose least and greatest are those of their values as
    // numbers.
    std::int32_t least = codes[0];
    std::int32_t greatest = codes[0];
    for (size_t i = 1; i < k; ++i) {
      least = std::min(least, codes[i]);
      greatest = std::max(greatest, codes[i]);
    }
    lo = std::min(lo, static_cast<double>(least));
    hi = std::max(hi, static_cast<double>(greatest));
  }
  std::vector<double> ends = {lo, -hi};
  meet_over_range(_ctx, &ends, _pending);
  const double min = ends[0];
  const double max = -ends[1];
  const std::vector<double> reduced = {min, max};
  const bool reuse = hit && entry->reduced == reduced;
  if (entry && !reuse) {
    if (hit) {
      // Another worker's matches changed: the codes are read after all.
      for (size_t i = 0; i < k; ++i) {
        codes[i] = code(i);
      }
    }
    entry->lo = lo;
    entry->neg_hi = -hi;
    entry->reduced = reduced;
    entry->binned = false;
  }
  if (max < min) {
    return;
  }
  const auto minimum = static_cast<std::int32_t>(min);
  const auto range = static_cast<size_t>(max - min);

  make_room(&g.rows, n);
  make_room(&g.values, n);
  make_room(&g.ids, n);
  g.state.assign(n, static_cast<std::uint8_t>(is_activated_));
  g.initial.assign(n, static_cast<std::uint8_t>(is_activated_));
  g.log.clear();
  for (size_t i = 0; i < n; ++i) {
    g.ids[i] = static_cast<std::uint32_t>(i);
  }
  std::vector<double> marks;
  if (reuse) {
    if (!entry->binned) {
      throw std::logic_error("A kept index of a walk that had none.");
    }
    g.indptr = entry->offsets;
    marks = entry->marks;
    const auto* positions = entry->positions.data();
    for (size_t j = 0; j < k; ++j) {
      const auto i = positions[j];
      g.rows[j] = population_rows[i];
      g.values[j] = values[i];
    }
  } else {
    g.indptr.assign(range + 2, 0);
    marks.assign(range + 1, 0.0);
    for (size_t i = 0; i < k; ++i) {
      const auto c = static_cast<size_t>(codes[i] - minimum);
      ++g.indptr[c + 1];
      marks[c] = 1.0;
    }
    for (size_t c = 1; c < g.indptr.size(); ++c) {
      g.indptr[c] += g.indptr[c - 1];
    }
    w.next.assign(g.indptr.begin(), g.indptr.end());
    std::uint32_t* positions = nullptr;
    if (entry) {
      entry->positions.resize(k);
      positions = entry->positions.data();
    }
    for (size_t i = 0; i < k; ++i) {
      const auto pos = w.next[static_cast<size_t>(codes[i] - minimum)]++;
      g.rows[pos] = population_rows[i];
      g.values[pos] = values[i];
      if (positions) {
        positions[pos] = static_cast<std::uint32_t>(i);
      }
    }
    if (entry) {
      entry->offsets = g.indptr;
      entry->marks = marks;
      entry->binned = true;
      bins.bytes += k * sizeof(std::uint32_t) +
                    (g.indptr.size() + marks.size()) * sizeof(double);
    }
  }
  std::copy(population_rows + k, population_rows + n,
            g.rows.begin() + static_cast<std::ptrdiff_t>(k));
  std::copy(values + k, values + n,
            g.values.begin() + static_cast<std::ptrdiff_t>(k));

  _ctx.comm->all_reduce_max(&marks);
  auto items = std::make_shared<std::vector<std::int32_t>>();
  for (size_t c = 0; c < marks.size(); ++c) {
    if (marks[c] > 0.0) {
      items->push_back(minimum + static_cast<std::int32_t>(c));
    }
  }
  aggregations::GroupView view;
  view.rows = g.rows.data();
  view.values = g.values.data();
  view.ids = g.ids.data();
  view.size = n;
  view.entry_rows = view.rows;
  view.entry_values = view.values;
  view.entry_ids = view.ids;
  view.indptr = g.indptr.data();
  view.num_groups = g.indptr.size() - 1;
  view.minimum = minimum;
  view.state = g.state.data();
  view.initial = g.initial.data();
  view.log = &g.log;
  const aggregations::CategoryIndex unused;
  try_items(_ctx, _column, _kind, _first != _last, items, unused, _candidates,
            &view, rank_order);
}

void DecisionTreeNode::try_text_values(const TreeContext& _ctx,
                                       const helpers::DataFrame& _df,
                                       const size_t _column,
                                       const DataUsed _kind, Iter _first,
                                       Iter _last, Candidates* _candidates) {
  const auto words = _df.word_indices.at(_column);
  if (!words) {
    throw std::runtime_error("The text column '" + _df.text.at(_column).name +
                             "' has no index of words.");
  }
  const auto vocab = words->size();
  const auto ndocs = words->nrows();
  // The matches ordered by their text's row, ascending, and in node order
  // within a row.
  std::vector<std::pair<size_t, size_t>> order;
  order.reserve(static_cast<size_t>(_last - _first));
  for (auto it = _first; it != _last; ++it) {
    const auto d = static_cast<size_t>((*it)->categorical_value);
    if (d >= ndocs) {
      throw std::runtime_error("A text row outside the index of words.");
    }
    order.emplace_back(d, static_cast<size_t>(it - _first));
  }
  if (ndocs <= 4 * order.size()) {
    // A counting sort by row, which keeps the node order within a row: the
    // order that sorting the pairs gives, at the cost of the matches.
    std::vector<size_t> start(ndocs + 1, 0);
    for (const auto& o : order) {
      ++start[o.first + 1];
    }
    for (size_t d = 1; d < start.size(); ++d) {
      start[d] += start[d - 1];
    }
    std::vector<std::pair<size_t, size_t>> sorted(order.size());
    for (const auto& o : order) {
      sorted[start[o.first]++] = o;
    }
    order = std::move(sorted);
  } else {
    std::sort(order.begin(), order.end());
  }
  aggregations::WordIndex index;
  index.matches_.reserve(order.size());
  for (const auto& [d, i] : order) {
    index.matches_.push_back(_first[static_cast<std::ptrdiff_t>(i)]);
  }
  // The matches of every word, grouped by word: per word the rows
  // ascending, per row the node order. A null text holds no word.
  std::vector<double> marks(vocab, 0.0);
  index.word_indptr_.assign(vocab + 1, 0);
  // Whether each match's text is null, read once per row: the matches of a
  // row stand together, and reading a text copies it.
  std::vector<char> null_text(order.size(), 0);
  for (size_t j = 0; j < order.size(); ++j) {
    null_text[j] =
        j > 0 && order[j].first == order[j - 1].first
            ? null_text[j - 1]
            : static_cast<char>(text_is_null(_df, _column, order[j].first));
  }
  for (size_t j = 0; j < order.size(); ++j) {
    const auto d = order[j].first;
    if (null_text[j]) {
      continue;
    }
    for (const auto w : words->range(d)) {
      const auto k = static_cast<size_t>(w);
      ++index.word_indptr_[k + 1];
      marks[k] = 1.0;
    }
  }
  _ctx.comm->all_reduce_max(&marks);
  auto items = std::make_shared<std::vector<std::int32_t>>();
  for (size_t w = 0; w < marks.size(); ++w) {
    if (marks[w] > 0.0) {
      items->push_back(static_cast<std::int32_t>(w));
    }
  }
  if (items->empty()) {
    return;
  }
  for (size_t w = 1; w < index.word_indptr_.size(); ++w) {
    index.word_indptr_[w] += index.word_indptr_[w - 1];
  }
  index.word_matches_.assign(index.word_indptr_.back(), nullptr);
  const bool ids = order.size() <= std::numeric_limits<std::uint32_t>::max();
  if (ids) {
    index.word_ids_.assign(index.word_indptr_.back(), 0);
  }
  auto next = index.word_indptr_;
  for (size_t j = 0; j < order.size(); ++j) {
    const auto d = order[j].first;
    if (null_text[j]) {
      continue;
    }
    for (const auto w : words->range(d)) {
      const auto e = next[static_cast<size_t>(w)]++;
      index.word_matches_[e] = index.matches_[j];
      if (ids) {
        index.word_ids_[e] = static_cast<std::uint32_t>(j);
      }
    }
  }
  try_items(_ctx, _column, _kind, _first != _last, items, index, _candidates);
}

}  // namespace decisiontrees
}  // namespace quillan
