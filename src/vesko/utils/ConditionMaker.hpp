#ifndef VESKO_UTILS_CONDITIONMAKER_HPP_
#define VESKO_UTILS_CONDITIONMAKER_HPP_

#include <memory>
#include <string>
#include <vector>

#include "schema/ImportanceMaker.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "learners/ConditionMaker.hpp"
#include "vesko/utils/StandardScaler.hpp"

namespace vesko {
namespace utils {

/// Writes the conditions of a tree's splits and the equations of its
/// leaves as SQL over the population (t1) and the peripheral table (t2).
/// The equations fold the standardisation into the weights.
class ConditionMaker : public learners::ConditionMaker {
 public:
  ConditionMaker(
      const schema::StringIterator& _categories,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const double _delta_t, const schema::Schema& _input,
      const schema::Schema& _output, const StandardScaler& _input_scaler,
      const StandardScaler& _output_scaler, const Vocabulary& _input_vocabulary,
      const Vocabulary& _output_vocabulary, const std::string& _prefix = "",
      const size_t _peripheral_used = 0)
      : learners::ConditionMaker("Vesko", _categories, _dialect, _delta_t,
                                 _input, _output, _input_vocabulary,
                                 _output_vocabulary, _prefix, _peripheral_used),
        input_(_input),
        input_scaler_(_input_scaler),
        output_(_output),
        output_scaler_(_output_scaler) {}

  /// The leaf model over raw values.
  std::string make_equation(const std::vector<double>& _weights) const;

 private:
  const schema::Schema& input_;
  const StandardScaler& input_scaler_;
  const schema::Schema& output_;
  const StandardScaler& output_scaler_;
};

}  // namespace utils
}  // namespace vesko

#endif  // VESKO_UTILS_CONDITIONMAKER_HPP_
