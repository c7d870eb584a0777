// How a Vesko tree's leaf models reach a population row, and the weights of a
// candidate.

#include "vesko/aggregations/Aggregation.hpp"

#include "vesko/aggregations/NormalEquations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vesko {
namespace aggregations {
namespace {

/// The changed rows whose inputs update_stats() lays out before it adds
/// them to the normal equations: 64 rows stay in the first-level cache.
constexpr size_t kChunk = 64;

/// A row's _cur and _old sums (_n numbers each) into the laid-out inputs, and
/// the old ones brought up to date.
inline void lay_out(const double* __restrict _cur, double* __restrict _old,
                    double* __restrict _xn, double* __restrict _xo,
                    const size_t _n) {
  for (size_t j = 0; j < _n; ++j) {
    _xn[j] = _cur[j];
    _xo[j] = _old[j];
    _old[j] = _cur[j];
  }
}

}  // namespace

Aggregation::Aggregation(const Kind _kind, lossfunctions::LossFunction* _loss,
                         const std::vector<learners::Match>& _matches,
                         const size_t _nrows, const utils::Rescaled& _output,
                         const utils::Rescaled& _input,
                         const learners::RowMap* _map)
    : input_(_input),
      kind_(_kind),
      k_in_(_input.ncols_),
      k_out_(_output.ncols_),
      loss_(_loss),
      map_(_map),
      n_(1 + _output.ncols_ + _input.ncols_),
      output_(_output) {
  if (map_ && map_->num_sources() != _nrows) {
    throw std::runtime_error(
        "Vesko: the row map of a sub-ensemble does not fit its rows.");
  }
  auto factors = std::make_shared<Factors>();
  auto& divisor = factors->divisor;
  divisor.assign(_nrows, 1.0);
  if (kind_ == Kind::avg) {
    std::vector<double> counts(_nrows, 0.0);
    for (const auto& m : _matches) {
      counts[m.ix_output] += 1.0;
    }
    for (size_t p = 0; p < _nrows; ++p) {
      divisor[p] = counts[p] > 0.0 ? counts[p] : 1.0;
    }
  }
  // The rows of the statistics: the loss's.
  const auto rows = map_ ? map_->num_targets() : _nrows;
  changed_flag_.assign(rows, 0);
  touched_flag_.assign(rows, 0);
  yhat_.assign(rows, 0.0);
  yhat_committed_.assign(rows, 0.0);
  eta1_.assign(rows * n_, 0.0);
  eta2_.assign(rows * n_, 0.0);
  eta1_old_.assign(rows * n_, 0.0);
  eta2_old_.assign(rows * n_, 0.0);
  f_old_.assign(rows, 0.0);
  // What add_match reads per match, resolved once: the rows' places in the
  // rescaled tables and 1 / divisor (the quotient of +-1 by the divisor is
  // exactly +- this).
  auto& inv_divisor = factors->inv_divisor;
  inv_divisor.resize(_nrows);
  for (size_t p = 0; p < _nrows; ++p) {
    inv_divisor[p] = 1.0 / divisor[p];
  }
  out_data_ = output_.data_ ? output_.data_->data() : nullptr;
  out_map_ = output_.rows_map_ ? output_.rows_map_->data() : nullptr;
  in_data_ = input_.data_ ? input_.data_->data() : nullptr;
  in_map_ = input_.rows_map_ ? input_.rows_map_->data() : nullptr;
  // Below the population a match reaches the loss's rows through the map:
  // its factor in each of them (what move() divides out per entry) is
  // taken once per tree.
  auto& entry_f = factors->entry_f;
  if (map_ && _nrows > 0) {
    const auto* first = map_->begin(0);
    entry_f.resize(static_cast<size_t>(map_->end(_nrows - 1) - first));
    for (size_t p = 0; p < _nrows; ++p) {
      for (auto e = map_->begin(p); e != map_->end(p); ++e) {
        entry_f[static_cast<size_t>(e - first)] = e->coefficient / divisor[p];
      }
    }
  }
  divisor_ = divisor.data();
  inv_divisor_ = inv_divisor.data();
  entry_f_ = entry_f.data();
  factors_ = std::move(factors);
  constexpr auto kMaxRow = std::numeric_limits<std::uint32_t>::max();
  streams_ = rows <= kMaxRow && _nrows <= kMaxRow;
}

Kind Aggregation::parse(const std::string& _name) {
  if (_name == "AVG") {
    return Kind::avg;
  }
  if (_name == "SUM") {
    return Kind::sum;
  }
  throw std::runtime_error("Unknown aggregation: '" + _name + "' !");
}

double Aggregation::transform(const Kind _kind,
                              const std::vector<double>& _values) {
  double sum = 0.0;
  if (_kind == Kind::sum) {
    for (const auto v : _values) {
      sum += v;
    }
    return sum;
  }
  double count = 0.0;
  for (const auto v : _values) {
    if (!std::isnan(v)) {
      sum += v;
      count += 1.0;
    }
  }
  return count > 0.0 ? sum / count : 0.0;
}

void Aggregation::add_match(const learners::Match& _m, double* _row,
                            const double _sign) {
  const double f = _sign / divisor_[_m.ix_output];
  _row[0] += f;
  if (k_out_ > 0) {
    const double* out = output_.row(_m.ix_output);
    for (size_t k = 0; k < k_out_; ++k) {
      _row[1 + k] += out[k] * f;
    }
  }
  if (k_in_ > 0) {
    const double* in = input_.row(_m.ix_input);
    for (size_t k = 0; k < k_in_; ++k) {
      _row[1 + k_out_ + k] += in[k] * f;
    }
  }
}

void Aggregation::add_to(const learners::Match& _m, std::vector<double>* _eta,
                         const double _sign) {
  if (!map_) {
    add_match(_m, _eta->data() + _m.ix_output * n_, _sign);
    touch(_m.ix_output);
    return;
  }
  for (auto e = map_->begin(_m.ix_output); e != map_->end(_m.ix_output); ++e) {
    add_match(_m, _eta->data() + e->target * n_, _sign * e->coefficient);
    touch(e->target);
  }
}

void Aggregation::clear_etas() {
  for (const auto p : touched_) {
    for (size_t j = 0; j < n_; ++j) {
      eta1_[p * n_ + j] = 0.0;
      eta2_[p * n_ + j] = 0.0;
      eta1_old_[p * n_ + j] = 0.0;
      eta2_old_[p * n_ + j] = 0.0;
    }
    touched_flag_[p] = 0;
    changed_flag_[p] = 0;
  }
  touched_.clear();
  for (const auto p : changed_) {
    changed_flag_[p] = 0;
  }
  changed_.clear();
  count1_ = 0;
  count2_ = 0;
}

void Aggregation::start_placing(const std::vector<double>& _weights_old,
                                const bool _single_side) {
  clear_etas();
  weights_old_ = _weights_old;
  weights_old_.resize(n_, 0.0);
  single_side_ = _single_side;
}

void Aggregation::place(const learners::Match* _first,
                        const learners::Match* _begin1,
                        const learners::Match* _end1,
                        const learners::Match* _last,
                        const std::vector<double>& _weights_old,
                        const bool _single_side) {
  start_placing(_weights_old, _single_side);
  clear_sides();
  for (auto it = _first; it != _last; ++it) {
    const bool greater = it >= _begin1 && it < _end1;
    add_to(*it, greater ? &eta1_ : &eta2_, 1.0);
    const int side = greater ? 0 : 1;
    if (!map_) {
      mark_side(it->ix_output, side);
    } else {
      for (auto e = map_->begin(it->ix_output); e != map_->end(it->ix_output);
           ++e) {
        mark_side(e->target, side);
      }
    }
    if (greater) {
      ++count1_;
    } else {
      ++count2_;
    }
  }
  start_stats();
}

void Aggregation::clear_sides() {
  // side_flag_: bit 1 when a row is on the greater side, bit 2 the smaller.
  side_flag_.resize(changed_flag_.size(), 0);
  for (const auto& rows : side_rows_) {
    for (const auto p : rows) {
      side_flag_[p] = 0;
    }
  }
  side_rows_[0].clear();
  side_rows_[1].clear();
}

void Aggregation::place_records(const double* _greater, const size_t _count1,
                                const double* _smaller, const size_t _count2,
                                const std::vector<double>& _weights_old) {
  start_placing(_weights_old, false);
  clear_sides();
  const auto size = record_size();
  const size_t n = n_;
  // The additions of add_match(): its numbers are the records' (the
  // constant's is the row's: 1 * f is f).
  const auto add = [&](const double* _records, const size_t _count,
                       std::vector<double>* _eta, const int _side) {
    for (size_t i = 0; i < _count; ++i, _records += size) {
      if (map_) {
        // add_to() of each entry: the inputs times coefficient / divisor.
        for_entries(_records, [&](const size_t _t, const double _f) {
          double* row = _eta->data() + _t * n;
          row[0] += _f;
          for (size_t j = 1; j < n; ++j) {
            row[j] += _records[j] * _f;
          }
          touch(_t);
        });
        for_entries(_records,
                    [&](const size_t _t, double) { mark_side(_t, _side); });
        continue;
      }
      const auto p = static_cast<size_t>(_records[0]);
      double* row = _eta->data() + p * n;
      row[0] += inv_divisor_[p];
      for (size_t j = 1; j < n; ++j) {
        row[j] += _records[j];
      }
      touch(p);
      mark_side(p, _side);
    }
  };
  add(_greater, _count1, &eta1_, 0);
  add(_smaller, _count2, &eta2_, 1);
  count1_ = _count1;
  count2_ = _count2;
  start_stats();
}

void Aggregation::clear_node() {
  if (total_.empty()) {
    total_.assign(eta1_.size(), 0.0);
    node_flag_.assign(changed_flag_.size(), 0);
  }
  for (const auto p : node_rows_) {
    std::fill(total_.begin() + p * n_, total_.begin() + (p + 1) * n_, 0.0);
    node_flag_[p] = 0;
  }
  node_rows_.clear();
}

void Aggregation::set_node_records(const double* _records,
                                   const size_t _count) {
  clear_node();
  const auto size = record_size();
  const size_t n = n_;
  const auto mark = [&](const size_t _p) {
    if (!node_flag_[_p]) {
      node_flag_[_p] = 1;
      node_rows_.push_back(_p);
    }
  };
  for (size_t i = 0; i < _count; ++i, _records += size) {
    if (map_) {
      for_entries(_records, [&](const size_t _t, const double _f) {
        double* row = total_.data() + _t * n;
        row[0] += _f;
        for (size_t j = 1; j < n; ++j) {
          row[j] += _records[j] * _f;
        }
        mark(_t);
      });
      continue;
    }
    const auto p = static_cast<size_t>(_records[0]);
    double* row = total_.data() + p * n;
    row[0] += inv_divisor_[p];
    for (size_t j = 1; j < n; ++j) {
      row[j] += _records[j];
    }
    mark(p);
  }
  node_count_ = _count;
}

NodeSums Aggregation::node_sums() const {
  NodeSums result;
  result.rows = node_rows_;
  result.sums.reserve(node_rows_.size() * n_);
  for (const auto p : node_rows_) {
    result.sums.insert(result.sums.end(), total_.begin() + p * n_,
                       total_.begin() + (p + 1) * n_);
  }
  result.count = node_count_;
  return result;
}

void Aggregation::set_node(const NodeSums& _sums) {
  clear_node();
  node_rows_ = _sums.rows;
  for (size_t i = 0; i < node_rows_.size(); ++i) {
    const auto p = node_rows_[i];
    node_flag_[p] = 1;
    std::copy(_sums.sums.begin() + i * n_, _sums.sums.begin() + (i + 1) * n_,
              total_.begin() + p * n_);
  }
  node_count_ = _sums.count;
}

void Aggregation::side_sums(NodeSums* _greater, NodeSums* _smaller) const {
  const std::vector<double>* etas[2] = {&eta1_, &eta2_};
  NodeSums* out[2] = {_greater, _smaller};
  for (size_t s = 0; s < 2; ++s) {
    out[s]->rows = side_rows_[s];
    out[s]->sums.clear();
    out[s]->sums.reserve(side_rows_[s].size() * n_);
    for (const auto p : side_rows_[s]) {
      out[s]->sums.insert(out[s]->sums.end(), etas[s]->begin() + p * n_,
                          etas[s]->begin() + (p + 1) * n_);
    }
  }
  _greater->count = count1_;
  _smaller->count = count2_;
}

void Aggregation::place_node_greater(const std::vector<double>& _weights_old,
                                     const bool _single_side) {
  place_node_on(&eta1_, &count1_, _weights_old, _single_side);
}

void Aggregation::place_node_on(std::vector<double>* _eta, size_t* _count,
                                const std::vector<double>& _weights_old,
                                const bool _single_side) {
  start_placing(_weights_old, _single_side);
  for (const auto p : node_rows_) {
    std::copy(total_.begin() + p * n_, total_.begin() + (p + 1) * n_,
              _eta->begin() + p * n_);
    touch(p);
  }
  *_count = node_count_;
  start_stats();
}

void Aggregation::set_node(const learners::Match* _first,
                           const learners::Match* _last) {
  clear_node();
  const auto mark = [&](const size_t _p) {
    if (!node_flag_[_p]) {
      node_flag_[_p] = 1;
      node_rows_.push_back(_p);
    }
  };
  for (auto it = _first; it != _last; ++it) {
    if (!map_) {
      add_match(*it, total_.data() + it->ix_output * n_, 1.0);
      mark(it->ix_output);
      continue;
    }
    for (auto e = map_->begin(it->ix_output); e != map_->end(it->ix_output);
         ++e) {
      add_match(*it, total_.data() + e->target * n_, e->coefficient);
      mark(e->target);
    }
  }
  node_count_ = static_cast<size_t>(_last - _first);
}

void Aggregation::place_node(const learners::Match* _begin1,
                             const learners::Match* _end1,
                             const std::vector<double>& _weights_old) {
  place_node(_weights_old);
  move(_begin1, _end1, true);
}

void Aggregation::place_node(const std::vector<double>& _weights_old) {
  place_node_on(&eta2_, &count2_, _weights_old, false);
}

void Aggregation::start_stats() {
  e_ = single_side_ ? n_ + 1 : 2 * n_ + 1;
  stats_.assign(e_ * (e_ + 1) / 2 + 2 * e_, 0.0);
  stats_[0] = -loss_->sum_g();
  stats_[e_] = -sum_h_yhat_committed_;
  const auto& w = loss_->sample_weights();
  const auto& h = loss_->h();
  for (const auto p : touched_) {
    double f = 0.0;
    for (size_t j = 0; j < n_; ++j) {
      f += (eta1_[p * n_ + j] + eta2_[p * n_ + j]) * weights_old_[j];
    }
    f_old_[p] = f;
    if (!single_side_) {
      stats_[e_] += w[p] * h[p] * f;
    }
  }
  // The penalty of the leaf weights joins the summed statistics once, in
  // solve(): added here, every worker would add it again.
  stats_[2 * e_] = loss_->sum_h();
  // The normal equations' matrix is summed in rows padded to whole vectors
  // (hm_) and packed into the triangle of stats_ by snapshot_to().
  hm_stride_ = padded(e_);
  hm_.assign(e_ * hm_stride_, 0.0);
  hm_[0] = stats_[2 * e_];
}

void Aggregation::fetch_ahead(const learners::Match* _it,
                              const learners::Match* _end) const {
  constexpr std::ptrdiff_t kAhead = 8;
  if (k_in_ == 0) {
    return;
  }
  if (_end - _it > 2 * kAhead) {
    __builtin_prefetch(in_map_ + _it[2 * kAhead].ix_input);
  }
  if (_end - _it > kAhead) {
    __builtin_prefetch(in_data_ + in_map_[_it[kAhead].ix_input] * k_in_);
  }
}

void Aggregation::move(const learners::Match* _begin,
                       const learners::Match* _end, const bool _to_greater) {
  // Taking a match from one side and adding it to the other is one
  // contribution added to the one eta row and subtracted from the other:
  // the same numbers as adding it with the opposite signs, computed once.
  const double sign = _to_greater ? 1.0 : -1.0;
  if (map_) {
    for (auto it = _begin; it != _end; ++it) {
      const auto& m = *it;
      for (auto e = map_->begin(m.ix_output); e != map_->end(m.ix_output);
           ++e) {
        const double f = (sign * e->coefficient) / divisor_[m.ix_output];
        move_row(m, e->target, f);
      }
    }
  } else {
    for (auto it = _begin; it != _end; ++it) {
      fetch_ahead(it, _end);
      const auto p = it->ix_output;
      move_row(*it, p, sign * inv_divisor_[p]);
    }
  }
  const auto num = static_cast<size_t>(_end - _begin);
  if (_to_greater) {
    count1_ += num;
    count2_ -= num;
  } else {
    count1_ -= num;
    count2_ += num;
  }
}

void Aggregation::contributions(const learners::Match* _first,
                                const learners::Match* _last,
                                double* _records) const {
  const auto size = record_size();
  for (auto it = _first; it != _last; ++it, _records += size) {
    fetch_ahead(it, _last);
    const auto p = it->ix_output;
    // The numbers move_row() computes for a move to the greater side; one
    // to the smaller side negates them, which is exact. Through a map, the
    // inputs themselves: each loss row they reach scales them by its own
    // factor. The constant's number, f, is left to the moves; its place
    // holds the row (a row number below 2^32 is exact as a double).
    const double f = map_ ? 1.0 : inv_divisor_[p];
    double* c = _records;
    c[0] = static_cast<double>(p);
    if (k_out_ > 0) {
      const double* out = out_data_ + out_map_[p] * k_out_;
      for (size_t k = 0; k < k_out_; ++k) {
        c[1 + k] = out[k] * f;
      }
    }
    if (k_in_ > 0) {
      const double* in = in_data_ + in_map_[it->ix_input] * k_in_;
      for (size_t k = 0; k < k_in_; ++k) {
        c[1 + k_out_ + k] = in[k] * f;
      }
    }
  }
}

template <class R>
void Aggregation::move_records(const R& _record, const size_t _count,
                               const bool _to_greater) {
  const size_t n = n_;
  // a += v, b -= v is what move_row() does with the negated numbers when
  // they go back: a += -v and a -= v are the same operation.
  double* __restrict to = (_to_greater ? eta1_ : eta2_).data();
  double* __restrict from = (_to_greater ? eta2_ : eta1_).data();
  if (map_) {
    // move_row() of every entry: v = input * f with f = +-(coefficient /
    // divisor), added to one side and taken from the other; a move back
    // negates f, which negates v exactly. The constant's v is f itself.
    for (size_t i = 0; i < _count; ++i) {
      const double* __restrict c = _record(i);
      for_entries(c, [&](const size_t _t, const double _f) {
        double* __restrict a = to + _t * n;
        double* __restrict b = from + _t * n;
        a[0] += _f;
        b[0] -= _f;
        for (size_t j = 1; j < n; ++j) {
          const double v = c[j] * _f;
          a[j] += v;
          b[j] -= v;
        }
        touch(_t);
      });
    }
  } else {
    for (size_t i = 0; i < _count; ++i) {
      const double* __restrict c = _record(i);
      const auto p = static_cast<size_t>(c[0]);
      double* __restrict a = to + p * n;
      double* __restrict b = from + p * n;
      const double f = inv_divisor_[p];
      a[0] += f;
      b[0] -= f;
      for (size_t j = 1; j < n; ++j) {
        a[j] += c[j];
        b[j] -= c[j];
      }
      touch(p);
    }
  }
  if (_to_greater) {
    count1_ += _count;
    count2_ -= _count;
  } else {
    count1_ -= _count;
    count2_ += _count;
  }
}

void Aggregation::move_contributions(const double* _records,
                                     const size_t _count,
                                     const bool _to_greater) {
  const size_t size = record_size();
  move_records([&](const size_t _i) { return _records + _i * size; }, _count,
               _to_greater);
}

void Aggregation::move_listed(const double* _records,
                              const std::uint32_t* _order, const size_t _count,
                              const bool _to_greater) {
  const size_t size = record_size();
  // The records lie all over the list: fetched a few moves ahead.
  constexpr size_t kAhead = 8;
  move_records(
      [&](const size_t _i) {
        if (_i + kAhead < _count) {
          const double* ahead = _records + size_t{_order[_i + kAhead]} * size;
          __builtin_prefetch(ahead);
          __builtin_prefetch(ahead + size - 1);
        }
        return _records + size_t{_order[_i]} * size;
      },
      _count, _to_greater);
}

void Aggregation::move_row(const learners::Match& _m, const size_t _p,
                           const double _f) {
  double* __restrict a = eta1_.data() + _p * n_;
  double* __restrict b = eta2_.data() + _p * n_;
  a[0] += _f;
  b[0] -= _f;
  if (k_out_ > 0) {
    const double* out = out_data_ + out_map_[_m.ix_output] * k_out_;
    for (size_t k = 0; k < k_out_; ++k) {
      const double v = out[k] * _f;
      a[1 + k] += v;
      b[1 + k] -= v;
    }
  }
  if (k_in_ > 0) {
    const double* in = in_data_ + in_map_[_m.ix_input] * k_in_;
    for (size_t k = 0; k < k_in_; ++k) {
      const double v = in[k] * _f;
      a[1 + k_out_ + k] += v;
      b[1 + k_out_ + k] -= v;
    }
  }
  touch(_p);
}

void Aggregation::update_stats() {
  const auto& w = loss_->sample_weights();
  const auto& g = loss_->g();
  const auto& h = loss_->h();
  const size_t n = n_;
  const size_t e = e_;
  const size_t stride = hm_stride_;
  // The inputs of up to kChunk changed rows, new and old, each padded with
  // zeros to whole vectors, and their weights: the matrix's entries and the
  // right-hand sides are summed over a chunk's rows at once, in the rows'
  // order. The right-hand sides are summed in padded copies (their first
  // entries, which no changed row moves, are left as they are).
  x_.resize(kChunk * 2 * stride);
  omega_.resize(3 * kChunk);
  double* __restrict gamma = omega_.data() + kChunk;
  double* __restrict rho = gamma + kChunk;
  rhs_.assign(2 * stride, 0.0);
  std::copy(stats_.begin(), stats_.begin() + e, rhs_.begin());
  std::copy(stats_.begin() + e, stats_.begin() + 2 * e, rhs_.begin() + stride);
  size_t filled = 0;
  const auto flush = [&] {
    add_outer_rows(hm_.data(), stride, e, x_.data(), omega_.data(), filled);
    subtract_differences(rhs_.data(),
                         single_side_ ? nullptr : rhs_.data() + stride, stride,
                         x_.data(), gamma, rho, filled);
    filled = 0;
  };
  for (const auto p : changed_) {
    changed_flag_[p] = 0;
    double* __restrict xn = x_.data() + 2 * filled * stride;
    double* __restrict xo = xn + stride;
    omega_[filled] = w[p] * h[p];
    gamma[filled] = w[p] * g[p];
    const double* e2 = eta2_.data() + p * n;
    double* e2o = eta2_old_.data() + p * n;
    xn[0] = 1.0;
    xo[0] = 1.0;
    lay_out(eta1_.data() + p * n, eta1_old_.data() + p * n, xn + 1, xo + 1, n);
    if (single_side_) {
      std::copy_n(e2, n, e2o);
    } else {
      lay_out(e2, e2o, xn + 1 + n, xo + 1 + n, n);
      rho[filled] = omega_[filled] * (yhat_committed_[p] - f_old_[p]);
    }
    for (size_t k = e; k < stride; ++k) {
      xn[k] = 0.0;
      xo[k] = 0.0;
    }
    if (++filled == kChunk) {
      flush();
    }
  }
  if (filled > 0) {
    flush();
  }
  changed_.clear();
  std::copy(rhs_.begin() + 1, rhs_.begin() + e, stats_.begin() + 1);
  if (!single_side_) {
    std::copy(rhs_.begin() + stride + 1, rhs_.begin() + stride + e,
              stats_.begin() + e + 1);
  }
  double* hm = stats_.data() + 2 * e_;
  for (size_t i = 0; i < e; ++i) {
    const double* from = hm_.data() + i * hm_stride_;
    for (size_t j = 0; j <= i; ++j) {
      *hm++ = from[j];
    }
  }
}

std::vector<double> Aggregation::snapshot() {
  std::vector<double> totals;
  snapshot_to(&totals);
  return totals;
}

void Aggregation::snapshot_to(std::vector<double>* _out) {
  const auto at = _out->size();
  _out->resize(at + snapshot_size());
  snapshot_into(_out->data() + at);
}

void Aggregation::snapshot_into(double* _out) {
  update_stats();
  std::copy(stats_.begin(), stats_.end(), _out);
  _out[stats_.size()] = static_cast<double>(count1_);
  _out[stats_.size() + 1] = static_cast<double>(count2_);
}

std::optional<Pair> Aggregation::solve(const double* _totals, const bool _check,
                                       const double _min) const {
  const auto size = stats_.size();
  const double c1 = _totals[size];
  const double c2 = _totals[size + 1];
  if (_check && !(c1 > _min && c2 > _min)) {
    return std::nullopt;
  }
  std::vector<double> totals(_totals, _totals + size);
  // reg_lambda_ on the diagonal of the leaf weights (not of the intercept).
  const double lambda = loss_->hyperparameters().reg_lambda_;
  for (size_t k = 1; k < e_; ++k) {
    totals[2 * e_ + k * (k + 1) / 2 + k] += lambda;
  }
  auto [change, theta] = lossfunctions::LossFunction::solve(totals, e_);
  std::vector<double> w1(theta.begin() + 1, theta.begin() + 1 + n_);
  std::vector<double> w2(n_, 0.0);
  if (!single_side_) {
    w2.assign(theta.begin() + 1 + n_, theta.begin() + 1 + 2 * n_);
  }
  return Pair{change, Weights{theta[0], std::move(w1), std::move(w2)}};
}

std::optional<Pair> Aggregation::pair(const bool _check, const double _min) {
  auto totals = snapshot();
  if (loss_->comm()) {
    loss_->comm()->all_reduce_sum(&totals);
  }
  return solve(totals.data(), _check, _min);
}

void Aggregation::calc_yhat(const std::vector<double>& _weights_old,
                            const Weights& _weights) {
  const auto& w1 = std::get<1>(_weights);
  const auto& w2 = std::get<2>(_weights);
  for (const auto p : touched_) {
    double v = yhat_committed_[p];
    for (size_t j = 0; j < n_; ++j) {
      const double a = eta1_[p * n_ + j];
      const double b = eta2_[p * n_ + j];
      const double old = j < _weights_old.size() ? _weights_old[j] : 0.0;
      v += w1[j] * a + w2[j] * b - old * (a + b);
    }
    yhat_[p] = v;
  }
}

double Aggregation::evaluate_split(const double _intercept) const {
  return loss_committed_ - loss_->calc_loss(1.0, _intercept, yhat_);
}

void Aggregation::commit(const double _intercept) {
  loss_committed_ = loss_->calc_loss(1.0, _intercept, yhat_);
  const auto& w = loss_->sample_weights();
  const auto& h = loss_->h();
  for (const auto p : touched_) {
    sum_h_yhat_committed_ += w[p] * h[p] * (yhat_[p] - yhat_committed_[p]);
    yhat_committed_[p] = yhat_[p];
  }
  clear_etas();
}

void Aggregation::revert_to_commit() {
  for (const auto p : touched_) {
    yhat_[p] = yhat_committed_[p];
  }
  clear_etas();
}

void Aggregation::commit_empty() {
  loss_committed_ = loss_->calc_loss(1.0, 0.0, yhat_);
}

}  // namespace aggregations
}  // namespace vesko
