// What every boosted relational tree holds besides its nodes and its
// aggregation: its settings, the schemas of the two tables it was fitted
// on, its intercept, the peripheral table it reads and the rate of its
// update; their JSON keys, and the frame of its feature's statement.
#ifndef LEARNERS_TREEBASE_HPP_
#define LEARNERS_TREEBASE_HPP_

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "jsonutils/JSON.hpp"
#include "learners/ConditionMaker.hpp"
#include "learners/TreeSQLRequest.hpp"
#include "schema/Schema.hpp"

namespace learners {

/// The base of a learner's tree; HyperparametersType has delta_t_.
template <class HyperparametersType>
class TreeBase {
 public:
  using Hyperparameters = HyperparametersType;

  double intercept() const { return intercept_; }
  size_t peripheral_used() const { return peripheral_used_; }
  double update_rate() const { return update_rate_; }
  void set_update_rate(const double _rate) { update_rate_ = _rate; }
  const std::shared_ptr<const schema::Schema>& input() const { return input_; }
  const std::shared_ptr<const schema::Schema>& output() const {
    return output_;
  }

 protected:
  TreeBase(const std::shared_ptr<const Hyperparameters>& _hyperparameters,
           const size_t _peripheral_used)
      : hyperparameters_(_hyperparameters),
        peripheral_used_(_peripheral_used) {}

  /// A stored tree's keys "input_", "intercept_", "output_",
  /// "peripheral_used_" and "update_rate_" (the JSON getters' messages for
  /// missing ones).
  TreeBase(const std::shared_ptr<const Hyperparameters>& _hyperparameters,
           const Poco::JSON::Object& _obj)
      : hyperparameters_(_hyperparameters),
        input_(read_schema(_obj, "input_")),
        intercept_(jsonutils::JSON::get_value<double>(_obj, "intercept_")),
        output_(read_schema(_obj, "output_")),
        peripheral_used_(
            jsonutils::JSON::get_value<size_t>(_obj, "peripheral_used_")),
        update_rate_(jsonutils::JSON::get_value<double>(_obj, "update_rate_")) {
  }

  /// The same keys into a tree's JSON.
  void write_json(Poco::JSON::Object* _obj) const {
    _obj->set("input_", input_->to_json_obj());
    _obj->set("intercept_", intercept_);
    _obj->set("output_", output_->to_json_obj());
    _obj->set("peripheral_used_", peripheral_used_);
    _obj->set("update_rate_", update_rate_);
  }

  /// The tables a fit reads: _input the peripheral's, _output the
  /// population's.
  void set_tables(schema::Schema _input, schema::Schema _output) {
    input_ = std::make_shared<const schema::Schema>(std::move(_input));
    output_ = std::make_shared<const schema::Schema>(std::move(_output));
  }

  /// Whether the tree knows its tables (it has been fitted or read).
  bool has_tables() const { return input_ && output_; }

  /// Throws "<_learner>: the tree has not been fitted." unless the tree
  /// knows its tables and _fitted (what else the learner's tree needs).
  void check_fitted(const std::string& _learner, const bool _fitted) const {
    if (!_fitted || !has_tables()) {
      throw std::runtime_error(_learner + ": the tree has not been fitted.");
    }
  }

  /// The conditions of the tree's splits for _request (_learner names the
  /// learner in their messages).
  ConditionMaker condition_maker(const std::string& _learner,
                                 const TreeSQLRequest& _request) const {
    return ConditionMaker(_learner, _request.categories, _request.dialect,
                          hyperparameters_->delta_t_, *input_, *output_,
                          _request.peripheral_words(peripheral_used_),
                          _request.vocabulary.population(), _request.prefix,
                          peripheral_used_);
  }

  /// The statement of the tree's feature over its tables
  /// (TreeSQLRequest::tree_statement).
  std::string statement(const TreeSQLRequest& _request,
                        const std::string& _type,
                        const std::vector<std::string>& _branches,
                        const std::string& _leaf_only) const {
    return _request.tree_statement(_type, *input_, *output_, peripheral_used_,
                                   _branches, _leaf_only);
  }

  std::shared_ptr<const Hyperparameters> hyperparameters_;
  std::shared_ptr<const schema::Schema> input_;
  double intercept_ = 0.0;
  std::shared_ptr<const schema::Schema> output_;
  size_t peripheral_used_ = 0;
  double update_rate_ = 0.0;

 private:
  static std::shared_ptr<const schema::Schema> read_schema(
      const Poco::JSON::Object& _obj, const std::string& _key) {
    return std::make_shared<const schema::Schema>(
        schema::Schema::from_json(*jsonutils::JSON::get_object(_obj, _key)));
  }
};

}  // namespace learners

#endif  // LEARNERS_TREEBASE_HPP_
