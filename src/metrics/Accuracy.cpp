// The best accuracy over cuts of the predictions per target, with its curve.
#include "metrics/Accuracy.hpp"

#include <Poco/JSON/Array.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"

namespace metrics {

namespace {

// Formats with six decimals, so 2 becomes "2.000000". snprintf cuts off what does not fit the
// buffer, as a very large double would not.
std::string fixed_six(const double _x) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%f", _x);
  return buf;
}

}  // namespace

// Bins the predictions of each target, turns the bins into running totals and reads the accuracy
// of every cut from them, so the rows need no sorting. Without targets nothing is thrown and the
// loop is skipped.
Poco::JSON::Object Accuracy::score(Features _yhat, Features _y) {
  impl_.set(std::move(_yhat), std::move(_y));

  const auto nrows = impl_.nrows();
  const auto ntargets = impl_.ntargets();

  // Without rows there are no extremes to bin between.
  if (ntargets > 0 && nrows == 0) {
    throw std::runtime_error(
        "There needs to be at least one row for the accuracy score to work!");
  }

  std::vector<double> accuracies(ntargets);
  std::vector<double> minima(ntargets);
  std::vector<double> steps(ntargets);
  Poco::JSON::Array::Ptr curves(new Poco::JSON::Array());

  for (std::size_t i = 0; i < ntargets; ++i) {
    const double* yhat = impl_.yhat_data(i);
    const double* y = impl_.y_data(i);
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

    // Dividing by 199 rather than 200 gives the largest prediction the last bin to itself,
    // rounding aside: from 0 to 398 the step is 2, 5 falls into bin 2 and 398 into bin 199.
    const double step = (max - min) / static_cast<double>(kNumBins - 1);

    std::vector<double> count(kNumBins);
    std::vector<double> positive(kNumBins);

    for (std::size_t r = 0; r < nrows; ++r) {
      const double t = y[r];
      // A NaN target differs from both values and is rejected too. One bad value ends the scoring
      // of all targets.
      if (t != 0.0 && t != 1.0) {
        throw std::runtime_error(
            "For the accuracy metric, the target values can only be zero or "
            "one! Found value: " +
            fixed_six(t));
      }
      const double q = (yhat[r] - min) / step;
      std::size_t bin = 0;
      // When all predictions are equal the step is 0 and q is 0 / 0. Such rows, like NaN
      // predictions, go to bin 0, since converting a non-finite value to an integer is undefined.
      if (std::isfinite(q)) {
        bin = static_cast<std::size_t>(q);
        // A finite prediction lies within [min, max]; guard the last bin
        // against rounding anyway.
        if (bin >= kNumBins) {
          bin = kNumBins - 1;
        }
      }
      count[bin] += 1.0;
      positive[bin] += t;
    }

    // From here on, entry k covers bins 0 to k, and the last entry holds the totals.
    for (std::size_t k = 1; k < kNumBins; ++k) {
      count[k] += count[k - 1];
      positive[k] += positive[k - 1];
    }

    const double all = count[kNumBins - 1];
    const double positives = positive[kNumBins - 1];

    std::vector<double> curve(kNumBins);
    for (std::size_t k = 0; k < kNumBins; ++k) {
      // Cut k predicts 0 for bins up to k and 1 above; right are the zeros below and the ones
      // above. With 10 rows, 4 of them positive, and 3 rows up to the cut, 1 of them positive,
      // this is (2 + 3) / 10 = 0.5.
      curve[k] = ((count[k] - positive[k]) + (positives - positive[k])) / all;
    }

    double best = curve[0];
    for (std::size_t k = 1; k < kNumBins; ++k) {
      if (curve[k] > best) {
        best = curve[k];
      }
    }

    accuracies[i] = best;
    // With the minimum and the step a reader can turn a curve index back into a prediction: bin k
    // starts at min + k * step.
    minima[i] = min;
    steps[i] = step;
    curves->add(jsonutils::JSON::vector_to_array_ptr(curve));
  }

  Poco::JSON::Object obj;
  obj.set("accuracy_", jsonutils::JSON::vector_to_array_ptr(accuracies));
  obj.set("accuracy_curves_", curves);
  obj.set("prediction_min_", jsonutils::JSON::vector_to_array_ptr(minima));
  obj.set("prediction_step_size_", jsonutils::JSON::vector_to_array_ptr(steps));
  return obj;
}

}  // namespace metrics
