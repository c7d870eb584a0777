#ifndef DRAVIK_DECISIONTREES_DECISIONTREE_HPP_
#define DRAVIK_DECISIONTREES_DECISIONTREE_HPP_

// One Dravik feature: a tree over the matches of the population with one
// peripheral table, whose leaf weights are averaged or summed per population
// row.

#include <Poco/JSON/Object.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dravik/Hyperparameters.hpp"
#include "dravik/aggregations/Aggregation.hpp"
#include "dravik/decisiontrees/DecisionTreeNode.hpp"
#include "helpers/DataFrame.hpp"
#include "schema/ImportanceMaker.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "helpers/VocabularyTree.hpp"
#include "learners/MatchedRows.hpp"
#include "learners/TreeBase.hpp"
#include "learners/TreeSQLRequest.hpp"

namespace transpilation {
class SQLDialectGenerator;
}  // namespace transpilation

namespace dravik {
namespace decisiontrees {

/// One Dravik feature: a tree over the matches of the population with one
/// peripheral table, whose leaf weights are averaged or summed per
/// population row.
class DecisionTree : public learners::TreeBase<Hyperparameters> {
 public:
  DecisionTree(const std::shared_ptr<const Hyperparameters>& _hyperparameters,
               const aggregations::Aggregation _aggregation,
               const size_t _peripheral_used)
      : TreeBase(_hyperparameters, _peripheral_used),
        aggregation_(_aggregation) {}

  /// A stored tree: "Unknown aggregation: ..." for a bad "loss_", the JSON
  /// getters' messages for missing keys; its splits are checked against
  /// its schemas.
  DecisionTree(const std::shared_ptr<const Hyperparameters>& _hyperparameters,
               const Poco::JSON::Object& _obj);

  /// Grows the tree over the matches (reordered) of the worker's population
  /// rows with the peripheral table (collective). _subfeatures: the
  /// peripheral table's subfeature columns; _map: how the population rows
  /// reach the loss's rows (a sub-ensemble's tree), null when they are the
  /// loss's rows.
  void fit(const helpers::DataFrameView& _population,
           const helpers::DataFrame& _peripheral,
           const learners::SubfeatureColumns* _subfeatures,
           std::vector<learners::Match>* _matches,
           lossfunctions::LossFunction* _loss,
           const learners::RowMap* _map = nullptr,
           const size_t _kept_room = NodeFitContext::default_kept_room);

  /// The raw feature: one value per row of the view.
  std::vector<double> transform(
      const helpers::DataFrameView& _population,
      const helpers::DataFrame& _peripheral,
      const learners::SubfeatureColumns* _subfeatures = nullptr) const;

  /// The same for a view whose rows' matches have been found already
  /// (learners::RowMatches::find of the view in _peripheral, their inputs
  /// perhaps made rows of a copy of the reached rows): the same values,
  /// without searching for the matches again.
  std::vector<double> transform(const helpers::DataFrameView& _population,
                                const helpers::DataFrame& _peripheral,
                                const learners::SubfeatureColumns* _subfeatures,
                                const learners::RowMatches& _matches) const;

  /// Checks the splits on subfeatures against the number of subfeature
  /// columns of the tree's table (loading).
  void check_subfeatures(const size_t _num_subfeatures) const;

  Poco::JSON::Object::Ptr to_json_obj() const;

  /// The statement that creates "FEATURE_" + prefix + number;
  /// _subfeatures: the peripheral table has subfeature columns (their table
  /// is joined).
  std::string to_sql(const learners::TreeSQLRequest& _request) const;

  /// Credits the loss reductions of the splits to their columns.
  void column_importances(schema::ImportanceMaker* _maker) const;

  const aggregations::Aggregation& aggregation() const { return aggregation_; }

 private:
  /// transform() where _append(row, &batch) appends the matches of view row
  /// row (its position as ix_output), in the order of the search.
  template <class Append>
  std::vector<double> transform_rows(
      const helpers::DataFrameView& _population,
      const helpers::DataFrame& _peripheral,
      const learners::SubfeatureColumns* _subfeatures,
      const Append& _append) const;

 private:
  aggregations::Aggregation aggregation_;
  std::optional<DecisionTreeNode> root_;
};

}  // namespace decisiontrees
}  // namespace dravik

#endif  // DRAVIK_DECISIONTREES_DECISIONTREE_HPP_
