#include "dravik/decisiontrees/DecisionTree.hpp"

#include <limits>
#include <stdexcept>

#include "schema/enums/Parser.hpp"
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
      input_(std::make_shared<const helpers::Schema>(helpers::Schema::from_json(
          *jsonutils::JSON::get_object(_obj, "input_")))),
      intercept_(jsonutils::JSON::get_value<double>(_obj, "intercept_")),
      output_(
          std::make_shared<const helpers::Schema>(helpers::Schema::from_json(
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
                       const learners::RowMap* _map) {
  input_ = std::make_shared<const helpers::Schema>(_peripheral.to_schema());
  output_ = std::make_shared<const helpers::Schema>(_population.to_schema());
  intercept_ = 0.0;
  root_.emplace(0, 0.0);

  aggregations::FitState state(aggregation_,
                               hyperparameters_->allow_null_weights_, _loss,
                               *_matches, _population.nrows(), _map);
  const utils::Router router(_population, _peripheral,
                             hyperparameters_->delta_t_, _subfeatures);
  NodeFitContext ctx{*hyperparameters_, router, &state, _loss, {}, {}, {}, {}};
  root_->fit(&ctx, _matches->data(), _matches->data() + _matches->size(),
             &intercept_);
}

std::vector<double> DecisionTree::transform(
    const helpers::DataFrameView& _population,
    const helpers::DataFrame& _peripheral,
    const learners::SubfeatureColumns* _subfeatures) const {
  if (!root_) {
    throw std::runtime_error("Dravik: the tree has not been fitted.");
  }
  const utils::Router router(_population, _peripheral,
                             hyperparameters_->delta_t_, _subfeatures);
  std::vector<double> result(_population.nrows(), 0.0);
  std::vector<learners::Match> found;
  std::vector<double> weights;
  for (size_t i = 0; i < _population.nrows(); ++i) {
    learners::Matchmaker::make_matches(_population, _peripheral,
                                       _population.row(i), &found);
    weights.clear();
    for (const auto& m : found) {
      weights.push_back(root_->transform(
          router, learners::Match{.ix_input = m.ix_input, .ix_output = i}));
    }
    result[i] = aggregation_.transform(weights);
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

  const auto agg = helpers::enums::Parser<helpers::enums::Aggregation>::parse(
      aggregation_.type());

  const auto statement =
      _request.statement(agg, *input_, *output_, peripheral_used_);
  std::string sql = statement.head();
  if (branches.size() <= 1) {
    sql += "0 ";
  } else {
    sql += aggregation_.type() + "( \n    CASE\n";
    for (const auto& b : branches) {
      sql += "        " + b + "\n";
    }
    sql += "        ELSE NULL\n    END\n) ";
  }
  sql += statement.tail();
  return sql;
}

void DecisionTree::column_importances(helpers::ImportanceMaker* _maker) const {
  if (root_ && input_ && output_) {
    root_->column_importances(*input_, *output_, _maker);
  }
}

}  // namespace decisiontrees
}  // namespace dravik
