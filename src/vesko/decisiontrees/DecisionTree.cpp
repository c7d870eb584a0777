// One feature: a relational model tree over the matches of a population row in
// one peripheral table, whose leaf predictions are averaged or summed per row.

#include "vesko/decisiontrees/DecisionTree.hpp"

#include <Poco/JSON/Array.h>

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "schema/enums/Aggregation.hpp"
#include "jsonutils/JSON.hpp"
#include "learners/CandidateWalk.hpp"
#include "learners/SplitColumns.hpp"
#include "learners/FeatureStatement.hpp"
#include "learners/Matchmaker.hpp"
#include "transpilation/SQLDialectGenerator.hpp"
#include "vesko/utils/ConditionMaker.hpp"
#include "vesko/utils/JSONArrays.hpp"

namespace vesko {
namespace decisiontrees {

// Fits, applies, stores and explains one tree whose nodes hold linear models. Fitting solves one
// model over all matches, commits it to the aggregation as the baseline and hands the same range
// of matches to the root, which splits it further. Applying the tree matches each population row
// anew, rescales the inputs, sends every match down to a leaf and aggregates the predictions.
// Weights and scalers are addressed by position alone: the constant, then the population's
// discrete and numerical columns, then the peripheral table's, then the subfeatures. A tree has to
// be fitted or loaded before it can transform or be written as SQL or JSON.
DecisionTree::DecisionTree(
    const std::shared_ptr<const Hyperparameters>& _hyperparameters,
    const aggregations::Kind _kind, const size_t _peripheral_used,
    const std::shared_ptr<const utils::StandardScaler>& _output_scaler,
    const std::shared_ptr<const utils::StandardScaler>& _input_scaler)
    : TreeBase(_hyperparameters, _peripheral_used),
      input_scaler_(_input_scaler),
      kind_(_kind),
      output_scaler_(_output_scaler) {}

// Restores what to_json_obj() wrote, under the same keys. The lengths are compared only at the
// end, once the schemas, scalers, weights and nodes are all in place.
DecisionTree::DecisionTree(
    const std::shared_ptr<const Hyperparameters>& _hyperparameters,
    const Poco::JSON::Object& _obj)
    : TreeBase(_hyperparameters, _obj),
      kind_(aggregations::Aggregation::parse(
          jsonutils::JSON::get_value<std::string>(_obj, "loss_"))) {
  input_scaler_ = std::make_shared<const utils::StandardScaler>(
      *jsonutils::JSON::get_object(_obj, "input_scaler_"));
  output_scaler_ = std::make_shared<const utils::StandardScaler>(
      *jsonutils::JSON::get_object(_obj, "output_scaler_"));
  initial_loss_reduction_ =
      jsonutils::JSON::get_value<double>(_obj, "initial_loss_reduction_");
  initial_weights_ = utils::JSONArrays::to_doubles(
      jsonutils::JSON::get_array(_obj, "initial_weights_"));
  const auto is_ts = jsonutils::JSON::get_array(_obj, "is_ts_");
  for (size_t i = 0; i < is_ts->size(); ++i) {
    is_ts_.push_back(is_ts->get(static_cast<unsigned int>(i)).convert<bool>());
  }
  root_.emplace(0, *jsonutils::JSON::get_object(_obj, "root_"));

  // What the transform and the SQL rely on. The input scaler's entries
  // beyond the peripheral table's own columns are its subfeature columns,
  // whose number the ensemble checks against its sub-ensembles.
  const auto k_out = output_->discrete_.size() + output_->numerical_.size();
  const auto k_in = input_->discrete_.size() + input_->numerical_.size();
  const auto n_in = input_scaler_->means().size();
  // With 2 population columns, 3 peripheral columns of its own and 1 subfeature, the input scaler
  // has 4 entries and there must be 1 + 2 + 4 = 7 initial weights. An input scaler of 2 entries
  // would fail, as it lies below the 3 own columns.
  if (output_scaler_->means().size() != k_out ||
      output_scaler_->inverse_stddev().size() != k_out || n_in < k_in ||
      input_scaler_->inverse_stddev().size() != n_in ||
      initial_weights_.size() != 1 + k_out + n_in) {
    throw std::runtime_error(
        "Vesko: a stored tree's scalers or weights do not fit its schemas.");
  }
  root_->check(1 + k_out + n_in, *input_, *output_);
}

// Derived from the scaler, since the schema does not list subfeatures: 5 scaler entries over 3 own
// columns give 2. The comparison keeps the unsigned difference from wrapping around when the
// scaler is the shorter one.
size_t DecisionTree::num_subfeatures() const {
  if (!input_ || !input_scaler_) {
    return 0;
  }
  const auto k_in = input_->discrete_.size() + input_->numerical_.size();
  const auto n_in = input_scaler_->means().size();
  return n_in > k_in ? n_in - k_in : 0;
}

// Discrete columns come before numerical ones, as in columns_of(), so that flag k belongs to
// column k there.
std::vector<bool> DecisionTree::regressors_of(const helpers::DataFrame& _df) {
  std::vector<bool> result;
  for (const auto* group : {&_df.discretes, &_df.numericals}) {
    for (const auto& c : *group) {
      result.push_back(learners::splits_on_own_values(c));
    }
  }
  return result;
}

// The order of the pushes fixes which scaler entry and which weight a column gets. Changing it
// would silently mismatch stored trees, whose checks compare numbers of columns and not their
// names.
utils::InputColumns DecisionTree::columns_of(
    const helpers::DataFrame& _df,
    const std::shared_ptr<const std::vector<size_t>>& _rows,
    const learners::SubfeatureColumns* _subfeatures) {
  utils::InputColumns cols;
  for (const auto& c : _df.discretes) {
    cols.cols_.push_back(c.data_ptr);
  }
  for (const auto& c : _df.numericals) {
    cols.cols_.push_back(c.data_ptr);
  }
  cols.rows_ = _rows;
  cols.subfeatures_ = _subfeatures;
  return cols;
}

// The nodes reorder *_matches in place while they partition it, so the caller must not count on
// its order afterwards. The vector may not be resized during the fit either, because begin and end
// point into it.
void DecisionTree::fit(lossfunctions::LossFunction* _loss,
                       const helpers::DataFrameView& _population,
                       const helpers::DataFrame& _peripheral,
                       const utils::Rescaled& _output,
                       const utils::Rescaled& _input,
                       std::vector<learners::Match>* _matches,
                       const learners::SubfeatureColumns* _subfeatures,
                       const learners::RowMap* _map) {
  set_tables(_peripheral.to_schema(), _population.to_schema());

  aggregations::Aggregation agg(kind_, _loss, *_matches, _population.nrows(),
                                _output, _input, _map);
  agg.commit_empty();

  // The initial model: one linear model over all matches. The sums per row
  // of all matches are taken once: the initial model, its predictions and
  // the root's search start from them.
  auto* begin = _matches->data();
  auto* end = begin + _matches->size();
  // No model precedes the initial one: zeros take the part that a node's own weights play in
  // DecisionTreeNode::fit().
  const std::vector<double> w0(agg.n(), 0.0);
  // The root's search starts from them too, and from the records of the
  // matches, when its moves read them: the one time a tree reads the rows
  // of its matches.
  decisiontrees::NodeStart root_start;
  // When the aggregation streams, the records are written once, record_size() numbers per match,
  // and the node is set from them. Otherwise it is set from the matches, and root_start.records
  // stays empty.
  if (agg.streams()) {
    root_start.records.resize(_matches->size() * agg.record_size());
    agg.contributions(begin, end, root_start.records.data());
    agg.set_node_records(root_start.records.data(), _matches->size());
  } else {
    agg.set_node(begin, end);
  }
  root_start.sums = agg.node_sums();
  // All matches go to the greater side, so the first weight vector of the solution, std::get<1>,
  // is the model of the whole range.
  agg.place_node_greater(w0, true);
  const auto pair = agg.pair(false, 0.0);
  // The placement made for the solve is rolled back to the empty commit, and the matches are
  // placed a second time as the base for calc_yhat().
  agg.revert_to_commit();
  agg.place_node_greater(w0, false);
  agg.calc_yhat(w0, pair->second);
  intercept_ = std::get<0>(pair->second);
  initial_loss_reduction_ = agg.evaluate_split(intercept_);
  // From here on the initial model is the committed state: a split that a node rejects reverts to
  // it, or to the last split accepted since.
  agg.commit(intercept_);
  initial_weights_ = std::get<1>(pair->second);

  // Cleared first, so that a second fit does not append to the old flags. They follow the order of
  // the weights, without the constant and the subfeatures.
  is_ts_.clear();
  const auto odf = _population.df();
  for (const auto* group : {&odf.discretes, &odf.numericals,
                            &_peripheral.discretes, &_peripheral.numericals}) {
    for (const auto& c : *group) {
      is_ts_.push_back(c.unit.find("time stamp") != std::string::npos);
    }
  }

  root_.emplace(0, initial_weights_);
  // One set of buffers serves all nodes of this fit. The context holds plain pointers to locals,
  // so nothing may keep it beyond this call.
  SearchBuffers buffers;
  const FitContext ctx{.aggregation = &agg,
                       .comm = _loss->comm(),
                       .hyperparameters = hyperparameters_.get(),
                       .input = &_peripheral,
                       .output = &_population,
                       .worker = _loss->worker(),
                       .subfeatures = _subfeatures,
                       .buffers = &buffers};
  // Each accepted split overwrites intercept_ through the pointer. In the end it holds the
  // intercept of the last accepted split, or the initial one if the root stays a leaf.
  root_->fit(ctx, begin, end, &intercept_, &root_start);
}

// Does nothing for a tree without a root or tables. Otherwise the leaf models' number is compared
// first, then the nodes' splits are checked against the same number.
void DecisionTree::check_subfeatures(const size_t _num_subfeatures) const {
  if (root_ && has_tables()) {
    if (num_subfeatures() != _num_subfeatures) {
      throw std::runtime_error("Vesko: a stored tree's leaf models read " +
                               std::to_string(num_subfeatures()) +
                               " subfeatures, but its table has " +
                               std::to_string(_num_subfeatures) + ".");
    }
    root_->check(initial_weights_.size(), *input_, *output_, _num_subfeatures);
  }
}

std::vector<double> DecisionTree::transform(
    const helpers::DataFrameView& _population,
    const helpers::DataFrame& _peripheral,
    const learners::SubfeatureColumns* _subfeatures) const {
  if (!root_ || !input_scaler_ || !output_scaler_) {
    throw std::runtime_error("Vesko: the tree has not been fitted.");
  }
  const auto out_cols = columns_of(_population.df(), nullptr);
  const auto in_cols = columns_of(_peripheral, nullptr, _subfeatures);
  const auto k_out = out_cols.size();
  const auto k_in = in_cols.size();
  // Only the numbers of columns are compared. Their order has to be that of the fit as well, since
  // scalers and weights go by position.
  if (k_out != output_scaler_->means().size() ||
      k_in != input_scaler_->means().size()) {
    throw std::runtime_error(
        "Vesko: the tables do not have the columns the features were "
        "trained on.");
  }
  const double dt = hyperparameters_->delta_t_;
  std::vector<double> result(_population.nrows(), 0.0);
  std::vector<learners::Match> found;
  std::vector<double> out(k_out);
  std::vector<double> predictions;
  // A peripheral row matches many population rows: its rescaled inputs are
  // computed when it is first matched and read from here after that.
  constexpr auto kNone = std::numeric_limits<size_t>::max();
  std::vector<size_t> rescaled_at(k_in > 0 ? _peripheral.nrows() : 0, kNone);
  // Grows while rows are matched for the first time, and growing may move the block: rescaled_at
  // therefore keeps offsets and not pointers.
  std::vector<double> rescaled;
  for (size_t i = 0; i < _population.nrows(); ++i) {
    const auto r = _population.row(i);
    learners::Matchmaker::make_matches(_population.df(), _peripheral, r,
                                       &found);
    for (size_t k = 0; k < k_out; ++k) {
      // The population row's inputs are the same for all its matches, so they are rescaled once,
      // outside the loop over the matches.
      out[k] = output_scaler_->scale(k, out_cols.value(k, r));
    }
    predictions.clear();
    // The places are read all over the table: fetched a few matches ahead.
    constexpr size_t kAhead = 8;
    for (size_t j = 0; j < found.size(); ++j) {
      const auto& f = found[j];
      // With 10 matches only j = 0 and j = 1 fetch ahead, for matches 8 and 9; the check keeps the
      // index inside found.
      if (j + kAhead < found.size()) {
        const auto ahead = found[j + kAhead].ix_input;
        root_->prefetch(_peripheral, ahead);
        if (k_in > 0) {
          __builtin_prefetch(&rescaled_at[ahead]);
        }
      }
      const double* in = nullptr;
      if (k_in > 0) {
        auto& at = rescaled_at[f.ix_input];
        if (at == kNone) {
          // With 3 inputs, the first peripheral row matched gets offset 0, the next new one 3. A
          // row seen before keeps its offset and is not rescaled again.
          at = rescaled.size();
          for (size_t k = 0; k < k_in; ++k) {
            rescaled.push_back(
                input_scaler_->scale(k, in_cols.value(k, f.ix_input)));
          }
        }
        in = rescaled.data() + at;
      }
      // The node looks the population row up through the view, so ix_output has to be the position
      // i and not the row number r.
      const learners::Match m{.ix_input = f.ix_input, .ix_output = i};
      predictions.push_back(root_->transform(_population, _peripheral, dt, m,
                                             out.data(), k_out, in, k_in,
                                             _subfeatures));
    }
    result[i] = aggregations::Aggregation::transform(kind_, predictions);
  }
  return result;
}

std::string DecisionTree::to_sql(
    const learners::TreeSQLRequest& _request) const {
  check_fitted("Vesko", root_.has_value());
  const utils::ConditionMaker maker(condition_maker("Vesko", _request), *input_,
                                    *output_, *input_scaler_, *output_scaler_);
  std::vector<std::string> leaves;
  root_->to_sql(maker, "", &leaves);
  // A tree without a split aggregates its one leaf's equation (its text
  // after " THEN").
  const auto type = aggregations::Aggregation::type(kind_);
  // With several leaves the last argument is empty. With one, substr(5) cuts the five characters
  // of " THEN", so that " THEN 2.0" leaves " 2.0" between the parentheses.
  return statement(_request, type, leaves,
                   leaves.size() > 1
                       ? ""
                       : type + "( \n    " + leaves.at(0).substr(5) + "\n) ");
}

// Shares the initial model's loss reduction among the columns by the size of their weights, then
// lets the nodes credit their splits. The constant at position 0 belongs to no column and is left
// out. Weights {5, 3, -1} and a reduction of 8 give s = 4 and credits of 6 and 2.
void DecisionTree::column_importances(schema::ImportanceMaker* _maker) const {
  if (!root_ || !has_tables() || initial_weights_.empty()) {
    return;
  }
  double s = 0.0;
  for (size_t j = 1; j < initial_weights_.size(); ++j) {
    s += std::abs(initial_weights_[j]);
  }
  std::vector<std::pair<learners::enums::DataUsed, size_t>> kinds;
  for (size_t k = 0; k < output_->discrete_.size(); ++k) {
    kinds.emplace_back(learners::enums::DataUsed::discrete_output, k);
  }
  for (size_t k = 0; k < output_->numerical_.size(); ++k) {
    kinds.emplace_back(learners::enums::DataUsed::numerical_output, k);
  }
  for (size_t k = 0; k < input_->discrete_.size(); ++k) {
    kinds.emplace_back(learners::enums::DataUsed::discrete_input, k);
  }
  for (size_t k = 0; k < input_->numerical_.size(); ++k) {
    kinds.emplace_back(learners::enums::DataUsed::numerical_input, k);
  }
  // The remaining weights are those of the subfeature columns, whose
  // importance the ensemble passes on to the sub-ensembles' columns.
  while (kinds.size() + 1 < initial_weights_.size()) {
    // The subfeature's index starts at 0 after the own columns. The loop ends with one entry per
    // weight but the constant, which keeps kinds[j - 1] below in range.
    kinds.emplace_back(
        learners::enums::DataUsed::subfeatures,
        kinds.size() - (output_->discrete_.size() + output_->numerical_.size() +
                        input_->discrete_.size() + input_->numerical_.size()));
  }
  for (size_t j = 1; j < initial_weights_.size(); ++j) {
    // If all weights but the constant are zero, the shares are 0 instead of the NaN of 0 / 0.
    const double share = s > 0.0 ? std::abs(initial_weights_[j]) / s : 0.0;
    const auto& [kind, k] = kinds[j - 1];
    learners::credit_split(*input_, *output_, kind, k, 0,
                           initial_loss_reduction_ * share, _maker);
  }
  root_->column_importances(*input_, *output_, _maker);
}

// The scalers and the root are dereferenced below, hence the check up front. The keys must stay
// those that the loading constructor reads.
Poco::JSON::Object::Ptr DecisionTree::to_json_obj() const {
  check_fitted("Vesko", root_ && input_scaler_ && output_scaler_);
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  write_json(obj.get());
  obj->set("loss_", aggregations::Aggregation::type(kind_));
  obj->set("input_scaler_", input_scaler_->to_json_obj());
  obj->set("output_scaler_", output_scaler_->to_json_obj());
  obj->set("initial_loss_reduction_", initial_loss_reduction_);
  obj->set("initial_weights_",
           jsonutils::JSON::vector_to_array_ptr<double>(initial_weights_));
  Poco::JSON::Array::Ptr is_ts(new Poco::JSON::Array());
  for (const bool b : is_ts_) {
    is_ts->add(b);
  }
  obj->set("is_ts_", is_ts);
  obj->set("root_", root_->to_json_obj(*output_));
  return obj;
}

}  // namespace decisiontrees
}  // namespace vesko
