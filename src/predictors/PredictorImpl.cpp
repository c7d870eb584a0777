// The record of which feature columns a pipeline's predictors see and how their
// categorical columns are encoded.
#include "predictors/PredictorImpl.hpp"

#include <algorithm>
#include <numeric>
#include <thread>
#include <unordered_set>

#include "util/WorkerCount.hpp"
#include "jsonutils/JSON.hpp"
#include "predictors/JSONFile.hpp"

namespace predictors {

// Keeps the feature columns of a pipeline and their encodings in step, and translates between
// feature positions and the wider one-hot columns. Encodings start out empty: fit_encodings must
// run before transform_encodings can accept categorical columns or the block widths describe them.
// select_features renumbers the positions and drops the encodings, so they have to be fitted again
// afterwards. to_json_obj and the JSON constructor use the same four keys and must change
// together.
PredictorImpl::PredictorImpl(
    const std::vector<size_t>& _num_autofeatures,
    const std::vector<std::string>& _categorical_colnames,
    const std::vector<std::string>& _numerical_colnames)
    : categorical_colnames_(_categorical_colnames),
      numerical_colnames_(_numerical_colnames) {
  for (const auto n : _num_autofeatures) {
    std::vector<size_t> features(n);
    std::iota(features.begin(), features.end(), 0);
    autofeatures_.push_back(std::move(features));
  }
}

PredictorImpl::PredictorImpl(const Poco::JSON::Object& _obj) {
  using jsonutils::JSON;
  categorical_colnames_ = JSON::array_to_vector<std::string>(
      JSON::get_array(_obj, "categorical_colnames_"));
  numerical_colnames_ = JSON::array_to_vector<std::string>(
      JSON::get_array(_obj, "numerical_colnames_"));

  const auto encodings = JSON::get_array(_obj, "encodings_");
  for (unsigned int i = 0; i < encodings->size(); ++i) {
    const auto obj = encodings->getObject(i);
    // getObject gives a null pointer for an element of another type, which must be caught before
    // it is dereferenced. The message counts elements from 1.
    if (!obj) {
      throw std::runtime_error("Element " + std::to_string(i + 1) +
                               " of 'encodings_' is not a proper JSON object.");
    }
    encodings_.emplace_back(*obj);
  }

  const auto autofeatures = JSON::get_array(_obj, "autofeatures_");
  for (unsigned int i = 0; i < autofeatures->size(); ++i) {
    const auto arr = autofeatures->getArray(i);
    if (!arr) {
      throw std::runtime_error(
          "Element " + std::to_string(i + 1) +
          " of 'autofeatures_' is not a proper JSON array.");
    }
    // The stored numbers are taken as they are, since after a selection a list may have gaps, such
    // as 0, 2, 5.
    autofeatures_.push_back(JSON::array_to_vector<size_t>(arr));
  }
}

size_t PredictorImpl::check_plausibility(
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical) const {
  if (_X_categorical.empty() && _X_numerical.empty()) {
    throw std::runtime_error("You must provide at least one input column!");
  }
  // The first categorical column, or else the first numerical one, sets the row count that all the
  // others are compared with.
  const size_t nrows = _X_categorical.empty() ? _X_numerical.front().size()
                                              : _X_categorical.front().size();
  const auto differs = [nrows](const auto& col) { return col.size() != nrows; };
  if (std::any_of(_X_categorical.begin(), _X_categorical.end(), differs) ||
      std::any_of(_X_numerical.begin(), _X_numerical.end(), differs)) {
    throw std::runtime_error("All input columns must have the same length!");
  }
  return nrows;
}

void PredictorImpl::check_plausibility(
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical,
    const FloatFeature& _y) const {
  const auto nrows = check_plausibility(_X_categorical, _X_numerical);
  if (_y.size() != nrows) {
    throw std::runtime_error(
        "Length of targets must be the same as the length of the input "
        "columns!");
  }
}

// One width per entry of encodings_, in order. With no encodings the result is empty and nothing
// fails, so callers that need one per categorical column compare the counts themselves.
std::vector<size_t> PredictorImpl::block_widths() const {
  std::vector<size_t> widths;
  for (const auto& enc : encodings_) {
    if (!enc.is_fitted()) {
      throw std::runtime_error("Encoding has not been fitted!");
    }
    widths.push_back(enc.width());
  }
  return widths;
}

// The dense columns keep their importances and each one-hot block is summed into one value, so the
// total is preserved up to rounding. With 2 dense columns and blocks of widths 3 and 2, 7 values
// become 4: the first two are copied, out[2] sums entries 2 to 4 and out[3] entries 5 and 6.
void PredictorImpl::compress_importances(
    const std::vector<double>& _expanded,
    std::vector<double>* _importances) const {
  const auto widths = block_widths();
  const size_t dense = num_dense_features();
  const size_t expected = std::accumulate(widths.begin(), widths.end(), dense);
  auto& out = *_importances;
  // Both sizes are checked before anything is written, because the copies and sums below rely on
  // them and would otherwise run past the ends.
  if (_expanded.size() != expected || out.size() != dense + widths.size()) {
    throw std::runtime_error(
        "Importances of " + std::to_string(_expanded.size()) +
        " columns cannot be folded into " + std::to_string(out.size()) +
        " features: expected " + std::to_string(expected) + " columns and " +
        std::to_string(dense + widths.size()) + " features.");
  }
  std::copy(_expanded.begin(), _expanded.begin() + dense, out.begin());
  size_t pos = dense;
  for (size_t i = 0; i < widths.size(); ++i) {
    // The start value 0.0 makes the sum a double; an integer 0 would truncate every partial sum.
    out[dense + i] = std::accumulate(_expanded.begin() + pos,
                                     _expanded.begin() + pos + widths[i], 0.0);
    pos += widths[i];
  }
}

void PredictorImpl::fit_encodings(
    const std::vector<IntFeature>& _X_categorical) {
  // Encodings of an earlier fit must go first, as they are matched to columns by index.
  encodings_.clear();
  for (const auto& col : _X_categorical) {
    Encoding enc;
    enc.fit(col);
    encodings_.push_back(std::move(enc));
  }
}

int PredictorImpl::get_num_threads(const int _n_jobs) {
  // hardware_concurrency() may return 0 when the number of threads is unknown; it is passed on
  // unchanged.
  return static_cast<int>(
      util::worker_count(_n_jobs, std::thread::hardware_concurrency(), 6));
}

size_t PredictorImpl::num_dense_features() const {
  size_t n = numerical_colnames_.size();
  for (const auto& a : autofeatures_) {
    n += a.size();
  }
  return n;
}

size_t PredictorImpl::num_features() const {
  return num_dense_features() + categorical_colnames_.size();
}

size_t PredictorImpl::num_expanded_columns() const {
  const auto widths = block_widths();
  return std::accumulate(widths.begin(), widths.end(), num_dense_features());
}

void PredictorImpl::save(const std::string& _fname) const {
  JSONFile::save(_fname, *to_json_obj());
}

// Positions refer to the record as it is before the call, and the survivors keep their old
// relative order, not that of the ranking. With learners' lists {0, 1, 2} and {0, 1}, two
// numerical columns and one categorical column, a ranking that starts 7, 1, 5 and _n = 3 keep the
// categorical column, feature 1 of the first learner and the first numerical column; the second
// learner's list becomes empty but stays in place.
void PredictorImpl::select_features(const size_t _n,
                                    const std::vector<size_t>& _ranking) {
  const size_t n = std::min(_n, _ranking.size());
  const std::unordered_set<size_t> kept(_ranking.begin(), _ranking.begin() + n);
  const auto keeps = [&kept](size_t _pos) { return kept.contains(_pos); };

  // The encodings belong to the old list of categorical columns and would be paired with the wrong
  // ones after the selection.
  encodings_.clear();

  // The number of learners' features, taken before the lists shrink below; numerical positions
  // start at a, categorical ones at a + num.
  size_t a = 0;
  for (const auto& list : autofeatures_) {
    a += list.size();
  }
  const size_t num = numerical_colnames_.size();

  std::vector<std::string> categorical;
  for (size_t j = 0; j < categorical_colnames_.size(); ++j) {
    if (keeps(a + num + j)) {
      categorical.push_back(categorical_colnames_[j]);
    }
  }

  std::vector<std::string> numerical;
  for (size_t j = 0; j < num; ++j) {
    if (keeps(a + j)) {
      numerical.push_back(numerical_colnames_[j]);
    }
  }

  size_t s = 0;
  for (auto& list : autofeatures_) {
    std::vector<size_t> remaining;
    for (size_t k = 0; k < list.size(); ++k) {
      if (keeps(s + k)) {
        // Keeps the stored feature number, not the index k: after an earlier selection the two
        // differ.
        remaining.push_back(list[k]);
      }
    }
    // The offset has to advance by the old length, so this comes before the list is replaced.
    s += list.size();
    list = std::move(remaining);
  }

  categorical_colnames_ = std::move(categorical);
  numerical_colnames_ = std::move(numerical);
}

Poco::JSON::Object::Ptr PredictorImpl::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  Poco::JSON::Array::Ptr autofeatures(new Poco::JSON::Array());
  for (const auto& list : autofeatures_) {
    autofeatures->add(jsonutils::JSON::vector_to_array_ptr(list));
  }
  obj->set("autofeatures_", autofeatures);
  obj->set("categorical_colnames_",
           jsonutils::JSON::vector_to_array_ptr(categorical_colnames_));
  Poco::JSON::Array::Ptr encodings(new Poco::JSON::Array());
  for (const auto& enc : encodings_) {
    encodings->add(enc.to_json_obj());
  }
  obj->set("encodings_", encodings);
  obj->set("numerical_colnames_",
           jsonutils::JSON::vector_to_array_ptr(numerical_colnames_));
  return obj;
}

std::vector<IntFeature> PredictorImpl::transform_encodings(
    const std::vector<IntFeature>& _X_categorical) const {
  // After select_features there are no encodings, so categorical input is refused here until
  // fit_encodings has run again.
  if (_X_categorical.size() != encodings_.size()) {
    throw std::runtime_error("Expected " + std::to_string(encodings_.size()) +
                             " categorical columns, got " +
                             std::to_string(_X_categorical.size()) + ".");
  }
  std::vector<IntFeature> result;
  result.reserve(_X_categorical.size());
  for (size_t i = 0; i < _X_categorical.size(); ++i) {
    // Column i goes through encoding i; the columns must come in the order used for fit_encodings,
    // since only their number is checked.
    result.push_back(encodings_[i].transform(_X_categorical[i]));
  }
  return result;
}

}  // namespace predictors
