// The dense re-coding of a categorical column's training codes, and its saved
// form.
#include "predictors/Encoding.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "jsonutils/JSON.hpp"

namespace predictors {

// Reduces a categorical column to ranks in a sorted list of its distinct training codes. Fitting
// builds the list and its bounds, lookups search it by bisection, and the saved form holds all
// three members so that loading can check them against each other. Lookups rely on the ascending
// order and on bounds equal to the first and last entry.
Encoding::Encoding(const Poco::JSON::Object& _obj)
    : codes_(jsonutils::JSON::array_to_vector<int32_t>(
          jsonutils::JSON::get_array(_obj, "codes_"))),
      max_(jsonutils::JSON::get_value<int32_t>(_obj, "max_")),
      min_(jsonutils::JSON::get_value<int32_t>(_obj, "min_")) {
  // The codes decide the encoded values: a stored list that is not the
  // sorted, distinct list between min_ and max_ would silently move
  // categories into the wrong columns.
  const bool sorted = std::adjacent_find(codes_.begin(), codes_.end(),
                                         [](int32_t a, int32_t b) {
                                           // Equal neighbours count as a violation too, so [3, 3]
                                           // is rejected like [5, 3].
                                           return a >= b;
                                         }) == codes_.end();
  // An empty list is accepted only with max_ below min_, the state in which an unfitted encoding
  // is saved.
  const bool consistent =
      codes_.empty() ? !is_fitted()
                     : (codes_.front() == min_ && codes_.back() == max_);
  if (!sorted || !consistent) {
    throw std::runtime_error(
        "Encoding: 'codes_' must list the codes from 'min_' to 'max_' in "
        "ascending order, each once.");
  }
}

void Encoding::fit(const helpers::Feature<int, true>& _codes) {
  std::vector<int32_t> codes(_codes.begin(), _codes.end());
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  codes_ = std::move(codes);
  // front() and back() need an entry; the reset also clears bounds left by an earlier fit.
  if (codes_.empty()) {
    *this = Encoding();
    return;
  }
  min_ = codes_.front();
  max_ = codes_.back();
}

int32_t Encoding::transform_one(const int32_t _code) const {
  if (_code < min_ || _code > max_) {
    return -1;
  }
  // With codes_ [7, 2000000], 2000000 gives 1, while 8 passes the bounds check, lands on 2000000
  // and gives -1.
  const auto it = std::lower_bound(codes_.begin(), codes_.end(), _code);
  if (it == codes_.end() || *it != _code) {
    return -1;
  }
  return static_cast<int32_t>(it - codes_.begin());
}

helpers::Feature<int, true> Encoding::transform(
    const helpers::Feature<int, true>& _codes) const {
  auto out = std::make_shared<std::vector<int>>(_codes.size(), 0);
  std::transform(_codes.begin(), _codes.end(), out->begin(),
                 [this](int32_t c) { return transform_one(c); });
  return helpers::Feature<int, true>(out);
}

Poco::JSON::Object::Ptr Encoding::to_json_obj() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("codes_", jsonutils::JSON::vector_to_array_ptr(codes_));
  obj->set("max_", max_);
  obj->set("min_", min_);
  return obj;
}

}  // namespace predictors
