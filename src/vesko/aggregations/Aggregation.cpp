#include "vesko/aggregations/Aggregation.hpp"

#include <cmath>
#include <stdexcept>

namespace vesko {
namespace aggregations {

Aggregation::Aggregation(const Kind _kind, lossfunctions::LossFunction* _loss,
                         const std::vector<learners::Match>& _matches,
                         const size_t _nrows, const utils::Rescaled& _output,
                         const utils::Rescaled& _input,
                         const learners::RowMap* _map)
    : divisor_(_nrows, 1.0),
      input_(_input),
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
  if (kind_ == Kind::avg) {
    std::vector<double> counts(_nrows, 0.0);
    for (const auto& m : _matches) {
      counts[m.ix_output] += 1.0;
    }
    for (size_t p = 0; p < _nrows; ++p) {
      divisor_[p] = counts[p] > 0.0 ? counts[p] : 1.0;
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

void Aggregation::touch(const size_t _p) {
  if (!touched_flag_[_p]) {
    touched_flag_[_p] = 1;
    touched_.push_back(_p);
  }
  if (!changed_flag_[_p]) {
    changed_flag_[_p] = 1;
    changed_.push_back(_p);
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

void Aggregation::place(const learners::Match* _first,
                        const learners::Match* _begin1,
                        const learners::Match* _end1,
                        const learners::Match* _last,
                        const std::vector<double>& _weights_old,
                        const bool _single_side) {
  clear_etas();
  weights_old_ = _weights_old;
  weights_old_.resize(n_, 0.0);
  single_side_ = _single_side;
  for (auto it = _first; it != _last; ++it) {
    const bool greater = it >= _begin1 && it < _end1;
    add_to(*it, greater ? &eta1_ : &eta2_, 1.0);
    if (greater) {
      ++count1_;
    } else {
      ++count2_;
    }
  }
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
}

void Aggregation::move(const learners::Match* _begin,
                       const learners::Match* _end, const bool _to_greater) {
  for (auto it = _begin; it != _end; ++it) {
    add_to(*it, &eta1_, _to_greater ? 1.0 : -1.0);
    add_to(*it, &eta2_, _to_greater ? -1.0 : 1.0);
    if (_to_greater) {
      ++count1_;
      --count2_;
    } else {
      --count1_;
      ++count2_;
    }
  }
}

void Aggregation::update_stats() {
  const auto& w = loss_->sample_weights();
  const auto& g = loss_->g();
  const auto& h = loss_->h();
  double* bg = stats_.data();
  double* bo = stats_.data() + e_;
  double* hm = stats_.data() + 2 * e_;
  std::vector<double> xn(e_), xo(e_);
  for (const auto p : changed_) {
    changed_flag_[p] = 0;
    const double gamma = w[p] * g[p];
    const double omega = w[p] * h[p];
    const double r = yhat_committed_[p] - f_old_[p];
    xn[0] = 1.0;
    xo[0] = 1.0;
    for (size_t j = 0; j < n_; ++j) {
      xn[1 + j] = eta1_[p * n_ + j];
      xo[1 + j] = eta1_old_[p * n_ + j];
      if (!single_side_) {
        xn[1 + n_ + j] = eta2_[p * n_ + j];
        xo[1 + n_ + j] = eta2_old_[p * n_ + j];
      }
    }
    for (size_t k = 1; k < e_; ++k) {
      const double d = xn[k] - xo[k];
      bg[k] -= gamma * d;
      if (!single_side_) {
        bo[k] -= omega * r * d;
      }
    }
    for (size_t i = 0; i < e_; ++i) {
      double* row = hm + i * (i + 1) / 2;
      for (size_t j = 0; j <= i; ++j) {
        row[j] += omega * (xn[i] * xn[j] - xo[i] * xo[j]);
      }
    }
    for (size_t j = 0; j < n_; ++j) {
      eta1_old_[p * n_ + j] = eta1_[p * n_ + j];
      eta2_old_[p * n_ + j] = eta2_[p * n_ + j];
    }
  }
  changed_.clear();
}

std::vector<double> Aggregation::snapshot() {
  update_stats();
  auto totals = stats_;
  totals.push_back(static_cast<double>(count1_));
  totals.push_back(static_cast<double>(count2_));
  return totals;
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
  last_count1_ = totals[totals.size() - 2];
  last_count2_ = totals[totals.size() - 1];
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
