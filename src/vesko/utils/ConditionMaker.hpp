#ifndef VESKO_UTILS_CONDITIONMAKER_HPP_
#define VESKO_UTILS_CONDITIONMAKER_HPP_

// Writes the conditions of a tree's splits and the equations of its leaves as
// SQL over the population (t1) and the peripheral table (t2).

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
  /// The shared conditions over the tables _input and _output, with the
  /// scalers of their columns.
  ConditionMaker(const learners::ConditionMaker& _conditions,
                 const schema::Schema& _input, const schema::Schema& _output,
                 const StandardScaler& _input_scaler,
                 const StandardScaler& _output_scaler)
      : learners::ConditionMaker(_conditions),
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
