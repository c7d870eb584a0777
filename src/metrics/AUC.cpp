// The area under the ROC curve per target, with its downsampled curves.
#include "metrics/AUC.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "jsonutils/JSON.hpp"

namespace metrics {

// Thins a curve for the report. With 1000 points the step is (1000 / 4) / 25 = 10, so points 0,
// 10, ..., 990 are kept and point 999 is added: 101 in all. An empty curve stays empty, which also
// keeps back() from being called on it.
std::vector<double> AUC::downsample(const std::vector<double>& _curve) {
  const auto len = _curve.size();
  if (len == 0) {
    return {};
  }
  // From 100 points on, len / 4 is at least 25, so the step never becomes 0, which would keep the
  // loop below from ending.
  const std::size_t step = len <= 99 ? 1 : (len / 4) / 25;
  std::vector<double> kept;
  kept.reserve(len / step + 2);
  for (std::size_t k = 0; k < len; k += step) {
    kept.push_back(_curve[k]);
  }
  // Added even when the loop has already taken it, so that the kept curve ends where the full one
  // does; a curve of one point comes back as two equal ones.
  kept.push_back(_curve.back());
  return kept;
}

std::vector<std::pair<double, double>> AUC::make_pairs(
    const std::size_t _target) const {
  const auto nrows = impl_.nrows();
  std::vector<std::pair<double, double>> pairs(nrows);
  const double* yhat = impl_.yhat_data(_target);
  const double* y = impl_.y_data(_target);
  for (std::size_t r = 0; r < nrows; ++r) {
    pairs[r] = {yhat[r], y[r]};
  }
  // NaN predictions are ordered after every number, so that the comparison
  // stays a strict weak order.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& _a, const auto& _b) {
                     if (std::isnan(_a.first)) {
                       return false;
                     }
                     return std::isnan(_b.first) || _a.first < _b.first;
                   });
  return pairs;
}

// For each target the rows are sorted by prediction, the cut is moved up through them, and each
// cut gives one point of every curve. The curves therefore run from "all rows predicted positive"
// to "none".
Poco::JSON::Object AUC::score(Features _yhat, Features _y) {
  impl_.set(std::move(_yhat), std::move(_y));

  const auto nrows = impl_.nrows();
  const auto ntargets = impl_.ntargets();

  // Must come before the loop, which reads yhat[0] without a further check.
  if (ntargets == 0 || nrows == 0) {
    throw std::runtime_error(
        "There needs to be at least one row for the AUC score to work!");
  }

  std::vector<double> areas(ntargets);
  Poco::JSON::Array::Ptr tpr_arr(new Poco::JSON::Array());
  Poco::JSON::Array::Ptr fpr_arr(new Poco::JSON::Array());
  Poco::JSON::Array::Ptr lift_arr(new Poco::JSON::Array());
  Poco::JSON::Array::Ptr precision_arr(new Poco::JSON::Array());
  Poco::JSON::Array::Ptr proportion_arr(new Poco::JSON::Array());

  const auto add = [](Poco::JSON::Array::Ptr _arr,
                      const std::vector<double>& _vec) {
    _arr->add(jsonutils::JSON::vector_to_array_ptr(_vec));
  };

  const double n = static_cast<double>(nrows);

  for (std::size_t j = 0; j < ntargets; ++j) {
    const double* yhat = impl_.yhat_data(j);
    double min = yhat[0];
    double max = min;
    for (std::size_t r = 0; r < nrows; ++r) {
      const double p = yhat[r];
      if (p < min) {
        min = p;
      } else if (p > max) {
        max = p;
      }
    }

    // Equal predictions rank no row above another, so the target gets fixed two-point curves and
    // the area 0.5. Each array still receives one entry, which keeps its index equal to the
    // target's.
    if (min == max) {
      add(tpr_arr, {1.0, 0.0});
      add(fpr_arr, {0.0, 1.0});
      add(lift_arr, {1.0, 1.0});
      add(precision_arr, {0.0, 0.0});
      add(proportion_arr, {0.0, 1.0});
      areas[j] = 0.5;
      continue;
    }

    const auto pairs = make_pairs(j);

    // after[p] is the sum of the targets sorted behind position p, the true positives left when
    // the cut lies just above p. Sorted targets 0, 1, 0, 1 give 2, 1, 1, 0.
    std::vector<double> after(nrows);
    double positives = 0.0;
    for (const auto& p : pairs) {
      positives += p.second;
    }
    double running = 0.0;
    for (std::size_t p = 0; p < nrows; ++p) {
      running += pairs[p].second;
      after[p] = positives - running;
    }

    // The first point is the cut below all rows: every positive is found and no row is predicted
    // negative. pn counts the rows at or below the cut.
    std::vector<double> tp = {positives};
    std::vector<double> pn = {0.0};
    // Rows with equal predictions cross the cut together, so their order among themselves has no
    // effect. Predictions 0.2, 0.5, 0.5, 0.9 with targets 0, 1, 0, 1 give tp = 2, 2, 1, 0 and pn =
    // 0, 1, 3, 4.
    for (std::size_t a = 0; a < nrows;) {
      std::size_t e = a + 1;
      // Written as "not greater" rather than "equal" so that NaN predictions, sorted last, join
      // the group before them instead of each forming its own.
      while (e < nrows && !(pairs[e].first > pairs[a].first)) {
        ++e;
      }
      tp.push_back(after[e - 1]);
      pn.push_back(pn.back() + static_cast<double>(e - a));
      a = e;
    }

    const auto num_points = tp.size();
    const double negatives = n - positives;

    std::vector<double> tpr(num_points);
    std::vector<double> fpr(num_points);
    std::vector<double> precision(num_points);
    for (std::size_t k = 0; k < num_points; ++k) {
      // n - pn[k] rows are predicted positive; those that are not true positives are false ones.
      const double fp = n - tp[k] - pn[k];
      tpr[k] = tp[k] / positives;
      fpr[k] = fp / negatives;
      // At the last cut no row is predicted positive, and 1 stands in for 0 / 0.
      precision[k] = n - pn[k] > 0.0 ? tp[k] / (n - pn[k]) : 1.0;
    }

    std::vector<double> lift;
    std::vector<double> proportion;
    const double share = (n - negatives) / n;
    // share is the fraction of positives. When it is 0, lift has no base to divide by, and both
    // curves stay empty.
    if (share > 0.0) {
      lift.resize(num_points);
      proportion.resize(num_points);
      for (std::size_t k = 0; k < num_points; ++k) {
        lift[k] = precision[k] / share;
        proportion[k] = 1.0 - pn[k] / n;
      }
    }

    double area = 0.0;
    for (std::size_t k = 1; k < num_points; ++k) {
      // Trapezoid rule; fpr falls along the curve, hence previous minus current. The example above
      // has tpr 1, 1, 0.5, 0 and fpr 1, 0.5, 0, 0, so the area is 0.5 + 0.375 + 0 = 0.875.
      area += (tpr[k] + tpr[k - 1]) * (fpr[k - 1] - fpr[k]) * 0.5;
    }
    areas[j] = area;

    // Only the reported curves are thinned; the area was summed over all points.
    add(tpr_arr, downsample(tpr));
    add(fpr_arr, downsample(fpr));
    add(lift_arr, downsample(lift));
    add(precision_arr, downsample(precision));
    add(proportion_arr, downsample(proportion));
  }

  Poco::JSON::Object obj;
  obj.set("auc_", jsonutils::JSON::vector_to_array_ptr(areas));
  obj.set("fpr_", fpr_arr);
  obj.set("tpr_", tpr_arr);
  obj.set("lift_", lift_arr);
  obj.set("precision_", precision_arr);
  obj.set("proportion_", proportion_arr);
  return obj;
}

}  // namespace metrics
