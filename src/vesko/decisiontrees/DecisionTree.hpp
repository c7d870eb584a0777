#ifndef VESKO_DECISIONTREES_DECISIONTREE_HPP_
#define VESKO_DECISIONTREES_DECISIONTREE_HPP_

// One feature: a relational model tree over the matches of a population row in
// one peripheral table, whose leaf predictions are averaged or summed per row.

#include <Poco/JSON/Object.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/DataFrame.hpp"
#include "schema/ImportanceMaker.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "helpers/VocabularyTree.hpp"
#include "learners/TreeBase.hpp"
#include "learners/TreeSQLRequest.hpp"
#include "vesko/Hyperparameters.hpp"
#include "vesko/aggregations/Aggregation.hpp"
#include "vesko/decisiontrees/DecisionTreeNode.hpp"
#include "vesko/utils/StandardScaler.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace vesko {
namespace decisiontrees {

/// One feature: a relational model tree over the matches of a population
/// row in one peripheral table, whose leaf predictions are averaged or
/// summed per row.
class DecisionTree : public learners::TreeBase<Hyperparameters> {
 public:
  DecisionTree(
      const std::shared_ptr<const Hyperparameters>& _hyperparameters,
      const aggregations::Kind _kind, const size_t _peripheral_used,
      const std::shared_ptr<const utils::StandardScaler>& _output_scaler,
      const std::shared_ptr<const utils::StandardScaler>& _input_scaler);

  DecisionTree(const std::shared_ptr<const Hyperparameters>& _hyperparameters,
               const Poco::JSON::Object& _obj);

  /// Fits the initial model and grows the nodes on the matches
  /// (collective). _output and _input are the rescaled inputs of the rows
  /// in the matches (_input with the subfeature columns, when any).
  /// _subfeatures: the peripheral table's subfeature columns, on which the
  /// nodes may split; _map: how the population rows reach the loss's rows
  /// (a sub-ensemble's tree), null when they are the loss's rows.
  void fit(lossfunctions::LossFunction* _loss,
           const helpers::DataFrameView& _population,
           const helpers::DataFrame& _peripheral,
           const utils::Rescaled& _output, const utils::Rescaled& _input,
           std::vector<learners::Match>* _matches,
           const learners::SubfeatureColumns* _subfeatures = nullptr,
           const learners::RowMap* _map = nullptr);

  /// The aggregated leaf predictions of every row of the view (the
  /// intercept not added).
  std::vector<double> transform(
      const helpers::DataFrameView& _population,
      const helpers::DataFrame& _peripheral,
      const learners::SubfeatureColumns* _subfeatures = nullptr) const;

  /// Checks the leaf models' and the splits' subfeatures against the number
  /// of subfeature columns of the tree's table (loading).
  void check_subfeatures(const size_t _num_subfeatures) const;

  std::string to_sql(const learners::TreeSQLRequest& _request) const;

  /// Credits the initial model's weights and the splits to their columns.
  void column_importances(schema::ImportanceMaker* _maker) const;

  Poco::JSON::Object::Ptr to_json_obj() const;

  aggregations::Kind kind() const { return kind_; }

  /// The number-valued inputs of a table: discrete, then numerical, then
  /// the subfeature columns, when given.
  /// Per column of columns_of (the subfeatures, which follow, are all
  /// regressors): whether the leaf models may weigh it. A column whose unit
  /// contains "comparison only" (time stamps among them) may not.
  static std::vector<bool> regressors_of(const helpers::DataFrame& _df);

  static utils::InputColumns columns_of(
      const helpers::DataFrame& _df,
      const std::shared_ptr<const std::vector<size_t>>& _rows,
      const learners::SubfeatureColumns* _subfeatures = nullptr);

  /// The subfeature columns among the inputs of the leaf models.
  size_t num_subfeatures() const;

 private:
  double initial_loss_reduction_ = 0.0;
  std::vector<double> initial_weights_;
  std::shared_ptr<const utils::StandardScaler> input_scaler_;
  std::vector<bool> is_ts_;
  aggregations::Kind kind_;
  std::shared_ptr<const utils::StandardScaler> output_scaler_;
  std::optional<DecisionTreeNode> root_;
};

}  // namespace decisiontrees
}  // namespace vesko

#endif  // VESKO_DECISIONTREES_DECISIONTREE_HPP_
