// What must not change between two fits of a tree learner on the same data,
// settings and seed: the saved model (but for its thread setting), the SQL
// of every feature and the bits of every feature value.
#ifndef TESTS_LEARNERS_REPEATABLEFIT_HPP_
#define TESTS_LEARNERS_REPEATABLEFIT_HPP_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "schema/StringIterator.hpp"
#include "helpers/VocabularyTree.hpp"
#include "jsonutils/JSON.hpp"
#include "transpilation/SQLite3Generator.hpp"

namespace kelto::test {

/// Puts a learner's tuning knob back to the value it held when this was made,
/// however the test ends.
class KnobRestore {
 public:
  explicit KnobRestore(std::atomic<size_t>& _knob)
      : knob_(_knob), saved_(_knob.load()) {}
  KnobRestore(const KnobRestore&) = delete;
  KnobRestore& operator=(const KnobRestore&) = delete;
  ~KnobRestore() { knob_ = saved_; }

 private:
  std::atomic<size_t>& knob_;
  const size_t saved_;
};

struct FitPrint {
  std::string model;
  std::vector<std::string> sql;
  std::vector<std::uint64_t> feature_bits;

  bool operator==(const FitPrint&) const = default;
};

/// The print of a fitted learner and of its features (columns of rows).
template <class Learner>
FitPrint fit_print(const Learner& _learner,
                   const std::vector<std::vector<double>>& _features) {
  FitPrint print;
  auto obj = _learner.to_json_obj(false);
  auto hyperparameters = obj->getObject("hyperparameters_");
  hyperparameters->remove("num_threads_");
  print.model = jsonutils::JSON::stringify(*obj);

  const auto gen = std::make_shared<const transpilation::SQLite3Generator>();
  const schema::StringIterator categories(
      [](size_t i) { return strings::String("c" + std::to_string(i)); }, 1000);
  const helpers::VocabularyTree vocabulary({}, {{}}, _learner.placeholder(),
                                           _learner.peripheral(),
                                           *_learner.peripheral_schema());
  print.sql = _learner.to_sql(categories, vocabulary, gen, "1_", 0, true);

  for (const auto& column : _features) {
    for (const double v : column) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof(bits));
      print.feature_bits.push_back(bits);
    }
  }
  return print;
}

}  // namespace kelto::test

#endif  // TESTS_LEARNERS_REPEATABLEFIT_HPP_
