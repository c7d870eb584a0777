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

DecisionTree::DecisionTree(
    const std::shared_ptr<const Hyperparameters>& _hyperparameters,
    const Poco::JSON::Object& _obj)
    : aggregation_(aggregations::Aggregation::parse(
          jsonutils::JSON::get_value<std::string>(_obj, "loss_"))),
      hyperparameters_(_hyperparameters),
      input_(std::make_shared<const schema::Schema>(schema::Schema::from_json(
          *jsonutils::JSON::get_object(_obj, "input_")))),
      intercept_(jsonutils::JSON::get_value<double>(_obj, "intercept_")),
      output_(std::make_shared<const schema::Schema>(schema::Schema::from_json(
          *jsonutils::JSON::get_object(_obj, "output_")))),
      peripheral_used_(
          jsonutils::JSON::get_value<size_t>(_obj, "peripheral_used_")),
      root_(DecisionTreeNode(0, *jsonutils::JSON::get_object(_obj, "root_"))),
      update_rate_(jsonutils::JSON::get_value<double>(_obj, "update_rate_")) {
  root_->check(*input_, *output_, std::numeric_limits<size_t>::max());
}

void DecisionTree::check_subfeatures(const size_t _num_subfeatures) const {
  if (root_ && input_ && output_) {
    root_->check(*input_, *output_, _num_subfeatures);
  }
}

void DecisionTree::fit(const helpers::DataFrameView& _population,
                       const helpers::DataFrame& _peripheral,
                       const learners::SubfeatureColumns* _subfeatures,
                       std::vector<learners::Match>* _matches,
                       lossfunctions::LossFunction* _loss,
                       const learners::RowMap* _map, const size_t _kept_room) {
  input_ = std::make_shared<const schema::Schema>(_peripheral.to_schema());
  output_ = std::make_shared<const schema::Schema>(_population.to_schema());
  intercept_ = 0.0;
  root_.emplace(0, 0.0);

  aggregations::FitState state(aggregation_,
                               hyperparameters_->allow_null_weights_, _loss,
                               *_matches, _population.nrows(), _map);
  const utils::Router router(_population, _peripheral,
                             hyperparameters_->delta_t_, _subfeatures);
  NodeFitContext ctx{
      *hyperparameters_, router, &state, _loss, {}, {}, {}, {}, {}, {}, {},
      _kept_room};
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
    while (row < nrows && batch.size() < batch_matches) {
      _append(row, &batch);
      first_of_row.push_back(batch.size());
      ++row;
    }
    positions.resize(batch.size());
    std::iota(positions.begin(), positions.end(), size_t{0});
    leaf_weights.resize(batch.size());
    root_->transform_all(router, batch.data(), batch.data() + batch.size(),
                         positions.data(), leaf_weights.data(), &values,
                         &flags);
    for (size_t r = first_row; r < row; ++r) {
      const auto k = r - first_row;
      weights.assign(leaf_weights.begin() + first_of_row[k],
                     leaf_weights.begin() + first_of_row[k + 1]);
      result[r] = aggregation_.transform(weights);
    }
  }
  return result;
}

Poco::JSON::Object::Ptr DecisionTree::to_json_obj() const {
  if (!root_ || !input_ || !output_) {
    throw std::runtime_error("Dravik: the tree has not been fitted.");
  }
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("input_", input_->to_json_obj());
  obj->set("intercept_", intercept_);
  obj->set("loss_", aggregation_.type());
  obj->set("output_", output_->to_json_obj());
  obj->set("peripheral_used_", peripheral_used_);
  obj->set("root_", root_->to_json_obj());
  obj->set("update_rate_", update_rate_);
  return obj;
}

std::string DecisionTree::to_sql(
    const learners::TreeSQLRequest& _request) const {
  if (!root_ || !input_ || !output_) {
    throw std::runtime_error("Dravik: the tree has not been fitted.");
  }
  const utils::ConditionMaker maker(
      "Dravik", _request.categories, _request.dialect,
      hyperparameters_->delta_t_, *input_, *output_,
      _request.peripheral_words(peripheral_used_),
      _request.vocabulary.population(), _request.prefix, peripheral_used_);
  std::vector<std::string> branches;
  root_->to_sql(maker, "", &branches);
  // A tree without a split gives 0.
  return _request.tree_statement(aggregation_.type(), *input_, *output_,
                                 peripheral_used_, branches, "0 ");
}

void DecisionTree::column_importances(schema::ImportanceMaker* _maker) const {
  if (root_ && input_ && output_) {
    root_->column_importances(*input_, *output_, _maker);
  }
}

}  // namespace decisiontrees
}  // namespace dravik
