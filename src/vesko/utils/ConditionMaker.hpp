#ifndef VESKO_UTILS_CONDITIONMAKER_HPP_
#define VESKO_UTILS_CONDITIONMAKER_HPP_

#include <memory>
#include <string>
#include <vector>

#include "schema/ImportanceMaker.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "helpers/VocabularyTree.hpp"
#include "vesko/containers/Split.hpp"
#include "vesko/utils/StandardScaler.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace vesko {
namespace utils {

/// Writes the conditions of a tree's splits and the equations of its
/// leaves as SQL over the population (t1) and the peripheral table (t2).
/// The equations fold the standardisation into the weights.
class ConditionMaker {
 public:
  using Vocabulary =
      std::vector<std::shared_ptr<const std::vector<strings::String>>>;

  ConditionMaker(
      const helpers::StringIterator& _categories,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const double _delta_t, const helpers::Schema& _input,
      const helpers::Schema& _output, const StandardScaler& _input_scaler,
      const StandardScaler& _output_scaler, const Vocabulary& _input_vocabulary,
      const Vocabulary& _output_vocabulary, const std::string& _prefix = "",
      const size_t _peripheral_used = 0);

  /// The condition of the greater (or the smaller) branch.
  std::string condition(const containers::Split& _split,
                        const bool _greater) const;

  /// The leaf model over raw values.
  std::string make_equation(const std::vector<double>& _weights) const;

  /// A qualified column reference.
  std::string make_colname(const std::string& _name,
                           const std::string& _alias) const;

  /// A number written with full precision.
  static std::string number(const double _x);

  /// Credits an importance of a split (or a weight) to its column(s).
  static void credit(const helpers::Schema& _input,
                     const helpers::Schema& _output,
                     const learners::enums::DataUsed _kind, const size_t _i,
                     const size_t _j, const double _x,
                     helpers::ImportanceMaker* _maker);

 private:
  std::string list_categories(const containers::Split& _split) const;

  std::string list_words(const Vocabulary& _vocabulary,
                         const containers::Split& _split,
                         const std::string& _colname,
                         const bool _greater) const;

 private:
  const helpers::StringIterator& categories_;
  const std::shared_ptr<const transpilation::SQLDialectGenerator> dialect_;
  const double delta_t_;
  const helpers::Schema& input_;
  const StandardScaler& input_scaler_;
  const Vocabulary& input_vocabulary_;
  const helpers::Schema& output_;
  const StandardScaler& output_scaler_;
  const Vocabulary& output_vocabulary_;
  /// The table of the tree and the feature prefix, which name the
  /// subfeature columns.
  const size_t peripheral_used_;
  const std::string prefix_;
};

}  // namespace utils
}  // namespace vesko

#endif  // VESKO_UTILS_CONDITIONMAKER_HPP_
