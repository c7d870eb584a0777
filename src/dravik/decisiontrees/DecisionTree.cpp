// One Dravik feature: a tree over the matches of the population with one
// peripheral table, whose leaf weights are averaged or summed per population
// row.

#include "dravik/decisiontrees/DecisionTree.hpp"

#include <limits>
#include <numeric>
#include <stdexcept>

#include "jsonutils/JSON.hpp"
#include "learners/FeatureStatement.hpp"
#include "learners/Matchmaker.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace dravik {
namespace decisiontrees {

// Rebuilds a fitted tree from what to_json_obj() wrote. The key "loss_" holds the name of the
// aggregation ("AVG" or "SUM"), not of a loss function.
DecisionTree::DecisionTree(
    const std::shared_ptr<const Hyperparameters>& _hyperparameters,
    const Poco::JSON::Object& _obj)
    : TreeBase(_hyperparameters, _obj),
      aggregation_(aggregations::Aggregation::parse(
          jsonutils::JSON::get_value<std::string>(_obj, "loss_"))),
      root_(DecisionTreeNode(0, *jsonutils::JSON::get_object(_obj, "root_"))) {
  // The number of subfeature columns is not known here, so the largest size_t stands in as the
  // limit and no subfeature index is refused for being too high; check_subfeatures() repeats the
  // check with the real count.
  root_->check(*input_, *output_, std::numeric_limits<size_t>::max());
}

// Runs the constructor's check again with a real limit. An unfitted tree, or one without its table
// schemas, passes unchecked, as there is nothing to compare.
void DecisionTree::check_subfeatures(const size_t _num_subfeatures) const {
  if (root_ && has_tables()) {
    root_->check(*input_, *output_, _num_subfeatures);
  }
}

void DecisionTree::fit(const helpers::DataFrameView& _population,
                       const helpers::DataFrame& _peripheral,
                       const learners::SubfeatureColumns* _subfeatures,
                       std::vector<learners::Match>* _matches,
                       lossfunctions::LossFunction* _loss,
                       const learners::RowMap* _map, const size_t _kept_room) {
  set_tables(_peripheral.to_schema(), _population.to_schema());
  intercept_ = 0.0;
  // Replaces any earlier root, so a second fit starts from an empty tree and a zero intercept
  // instead of growing the old one.
  root_.emplace(0, 0.0);

  aggregations::FitState state(aggregation_,
                               hyperparameters_->allow_null_weights_, _loss,
                               *_matches, _population.nrows(), _map);
  const utils::Router router(_population, _peripheral,
                             hyperparameters_->delta_t_, _subfeatures);
  // The context points to state, which lives on this stack frame, so neither may be kept once
  // fit() returns.
  NodeFitContext ctx{
      *hyperparameters_, router, &state, _loss, {}, {}, {}, {}, {}, {}, {},
      _kept_room};
  // The root takes the whole match range and the nodes reorder it in place, so the caller's vector
  // comes back in another order. The intercept is passed by address because accepted splits refit
  // it.
  root_->fit(&ctx, _matches->data(), _matches->data() + _matches->size(),
             &intercept_);
}

std::vector<double> DecisionTree::transform(
    const helpers::DataFrameView& _population,
    const helpers::DataFrame& _peripheral,
    const learners::SubfeatureColumns* _subfeatures) const {
  std::vector<learners::Match> found;
  return transform_rows(
      _population, _peripheral, _subfeatures,
      [&](const size_t _row, std::vector<learners::Match>* _batch) {
        learners::Matchmaker::make_matches(_population, _peripheral,
                                           _population.row(_row), &found);
        for (const auto& m : found) {
          // ix_output becomes the position in the view, whatever row number the search reported,
          // because the router and the result are both indexed by view position.
          _batch->push_back(
              learners::Match{.ix_input = m.ix_input, .ix_output = _row});
        }
      });
}

std::vector<double> DecisionTree::transform(
    const helpers::DataFrameView& _population,
    const helpers::DataFrame& _peripheral,
    const learners::SubfeatureColumns* _subfeatures,
    const learners::RowMatches& _matches) const {
  if (_matches.nrows() != _population.nrows()) {
    throw std::runtime_error(
        "Dravik: the matches given for the transform are not those of the "
        "population's rows.");
  }
  return transform_rows(
      _population, _peripheral, _subfeatures,
      [&](const size_t _row, std::vector<learners::Match>* _batch) {
        // Offsets delimit each row's inputs: with first = {0, 2, 2, 5}, row 1 has no matches and
        // row 2 takes inputs 2 to 4.
        for (size_t i = _matches.first[_row]; i < _matches.first[_row + 1];
             ++i) {
          _batch->push_back(learners::Match{.ix_input = _matches.inputs[i],
                                            .ix_output = _row});
        }
      });
}

template <class Append>
std::vector<double> DecisionTree::transform_rows(
    const helpers::DataFrameView& _population,
    const helpers::DataFrame& _peripheral,
    const learners::SubfeatureColumns* _subfeatures,
    const Append& _append) const {
  if (!root_) {
    throw std::runtime_error("Dravik: the tree has not been fitted.");
  }
  const utils::Router router(_population, _peripheral,
                             hyperparameters_->delta_t_, _subfeatures);
  const auto nrows = _population.nrows();
  std::vector<double> result(nrows, 0.0);
  // The matches of a batch of rows go down the tree together, so that each
  // split reads its column once per batch; every row's weights keep the
  // order of its matches.
  constexpr size_t batch_matches = 1 << 16;
  // The buffers are declared outside the loop so that later batches reuse their capacity.
  std::vector<learners::Match> batch;
  std::vector<size_t> first_of_row;
  std::vector<size_t> positions;
  std::vector<double> leaf_weights;
  std::vector<double> values;
  std::vector<char> flags;
  std::vector<double> weights;
  size_t row = 0;
  while (row < nrows) {
    const size_t first_row = row;
    batch.clear();
    first_of_row.assign(1, 0);
    // The size is tested before a row is appended and rows are never divided, so a batch may
    // exceed the limit: at 65535 matches, a row with 10 more still joins and makes 65545. Rows
    // without matches also advance the loop.
    while (row < nrows && batch.size() < batch_matches) {
      _append(row, &batch);
      first_of_row.push_back(batch.size());
      ++row;
    }
    positions.resize(batch.size());
    // Each match carries its original position down the tree, so its leaf weight lands in the slot
    // that first_of_row expects even when the matches are reordered on the way.
    std::iota(positions.begin(), positions.end(), size_t{0});
    leaf_weights.resize(batch.size());
    root_->transform_all(router, batch.data(), batch.data() + batch.size(),
                         positions.data(), leaf_weights.data(), &values,
                         &flags);
    for (size_t r = first_row; r < row; ++r) {
      const auto k = r - first_row;
      weights.assign(leaf_weights.begin() + first_of_row[k],
                     leaf_weights.begin() + first_of_row[k + 1]);
      // Weights of 1, NaN and 3 give 2 under AVG and 4 under SUM; a row without matches gets 0.
      // The tree's intercept is not added.
      result[r] = aggregation_.transform(weights);
    }
  }
  return result;
}

Poco::JSON::Object::Ptr DecisionTree::to_json_obj() const {
  check_fitted("Dravik", root_.has_value());
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  write_json(obj.get());
  obj->set("loss_", aggregation_.type());
  obj->set("root_", root_->to_json_obj());
  return obj;
}

std::string DecisionTree::to_sql(
    const learners::TreeSQLRequest& _request) const {
  check_fitted("Dravik", root_.has_value());
  const utils::ConditionMaker maker = condition_maker("Dravik", _request);
  std::vector<std::string> branches;
  root_->to_sql(maker, "", &branches);
  // A tree without a split gives 0.
  return statement(_request, aggregation_.type(), branches, "0 ");
}

// An unfitted tree credits nothing and raises no error, unlike to_json_obj() and to_sql(), which
// call check_fitted() first.
void DecisionTree::column_importances(schema::ImportanceMaker* _maker) const {
  if (root_ && has_tables()) {
    root_->column_importances(*input_, *output_, _maker);
  }
}

}  // namespace decisiontrees
}  // namespace dravik
