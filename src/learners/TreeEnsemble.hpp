/*
 * Holds a boosted tree learner as hyperparameters, data model, schemas, trees and two lists of
 * sub-ensembles, and drives it from fit to SQL. A fit splits the population rows over workers;
 * each builds its own loss and table holder, fits the sub-ensembles, turns their predictions into
 * subfeature columns and then adds trees until the level is full. Worker 0's result goes into a
 * copy, which is written to JSON and read back before it replaces the learner. Transform, SQL and
 * importances walk the same structure, going into the sub-ensembles of joined tables before or
 * alongside the trees that split on them.
 */
#ifndef LEARNERS_TREEENSEMBLE_HPP_
#define LEARNERS_TREEENSEMBLE_HPP_

// The ensemble shell of the boosted relational tree learners (Dravik,
// Vesko): what they store, how a fit and a transform are driven over the
// workers, the JSON form, the feature statements and the importances. The
// learner (Derived) brings its trees, its loss and one boosting iteration.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "debug/Assert.hpp"
#include "util/WorkerCount.hpp"
#include "schema/ColumnDescription.hpp"
#include "helpers/Features.hpp"
#include "helpers/FitParams.hpp"
#include "schema/ImportanceMaker.hpp"
#include "helpers/Placeholder.hpp"
#include "schema/Schema.hpp"
#include "schema/StringIterator.hpp"
#include "helpers/TableHolder.hpp"
#include "helpers/TransformParams.hpp"
#include "helpers/VocabularyTree.hpp"
#include "jsonutils/JSON.hpp"
#include "fibers/Communicator.hpp"
#include "learners/ModelJSON.hpp"
#include "learners/SharedStatements.hpp"
#include "learners/SubensembleFit.hpp"
#include "learners/Subensembles.hpp"
#include "fibers/ThreadDriver.hpp"
#include "learners/TreeSQLRequest.hpp"
#include "logging/AbstractLogger.hpp"
#include "memmap/FreedMemory.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/SQLDialectGenerator.hpp"

namespace learners {

/// The shell over a learner's own types. Derived provides:
///   name_                 the learner's name in messages and in its JSON;
///   check_loss_function(hyperparameters)   fails for an unknown loss;
///   peripheral_schema_guard_  the key whose presence in a stored learner
///                         says that it holds its peripheral schemas;
///   tree_not_object(i)    the message for a stored tree that is no object;
///   fit_population_empty_ the message of a fit without population rows;
///   logger_failure_interrupts_  whether a failing logger ends as
///                         "Interrupted." rather than with its own error;
///   sql_needs_placeholder_ whether the SQL of no trees needs a placeholder;
///   make_loss(targets, comm, worker), reduce(loss, comm, sums) and
///   check_settings() for a worker's fit;
///   calc_thread_nums(population) and fit_iteration(iteration, trees).
/// LossType draws the sample of each boosting iteration
/// (make_sample_weights(), then sample_weights() by row of the loss).
/// ContainerType holds the features of the KiteSpan subfeatures whose
/// importances pass on to their columns.
template <class Derived, class HyperparametersType, class TreeType,
          class LossType, class ContainerType>
class TreeEnsemble {
 public:
  using Hyperparameters = HyperparametersType;
  using Tree = TreeType;
  using Schemas = std::vector<schema::Schema>;
  using Subensembles = std::vector<std::shared_ptr<const Derived>>;

  // A learner may be built without a placeholder; the calls that need one then fail in
  // placeholder(). With a placeholder, the peripheral names become mandatory, because every joined
  // table is looked up among them.
  TreeEnsemble(
      const std::shared_ptr<const Hyperparameters>& _hyperparameters,
      const std::shared_ptr<const std::vector<std::string>>& _peripheral,
      const std::shared_ptr<const helpers::Placeholder>& _placeholder)
      : hyperparameters_(_hyperparameters),
        peripheral_(_peripheral),
        placeholder_(_placeholder) {
    if (!hyperparameters_) {
      debug::Assert::throw_exception("Model has no hyperparameters.");
    }
    // A static call that takes the pointer: the Derived part of the object does not exist yet
    // while this constructor runs, so derived() is no option here.
    Derived::check_loss_function(hyperparameters_);
    if (placeholder_) {
      if (!peripheral_) {
        debug::Assert::throw_exception(
            "Model has no peripheral - did you maybe forget to fit it?");
      }
      check_placeholder(*placeholder_, *peripheral_);
      placeholder_->check_data_model(*peripheral_, true);
    }
  }

  /// A stored learner, checked against its stored schemas.
  explicit TreeEnsemble(const Poco::JSON::Object& _obj)
      : TreeEnsemble(
            std::make_shared<const Hyperparameters>(
                *jsonutils::JSON::get_object(_obj, "hyperparameters_")),
            _obj.has("peripheral_")
                ? std::make_shared<const std::vector<std::string>>(
                      jsonutils::JSON::array_to_vector<std::string>(
                          jsonutils::JSON::get_array(_obj, "peripheral_")))
                : nullptr,
            _obj.has("placeholder_")
                ? std::make_shared<const helpers::Placeholder>(
                      *jsonutils::JSON::get_object(_obj, "placeholder_"))
                : nullptr) {
    // Runs after the delegated constructor, which has set and checked the hyperparameters and the
    // placeholder. read() needs both: the trees are built with the former and the sub-ensembles
    // are matched to the latter's joined tables.
    read(_obj);
  }

  // Copies share the hyperparameters, schemas, placeholder and sub-ensembles through pointers to
  // const, while the vector of trees is copied. fit() builds its result on such a copy.
  TreeEnsemble(const TreeEnsemble&) = default;
  TreeEnsemble(TreeEnsemble&&) noexcept = default;
  TreeEnsemble& operator=(const TreeEnsemble&) = default;
  TreeEnsemble& operator=(TreeEnsemble&&) noexcept = default;
  ~TreeEnsemble() = default;

  /// Trains the features. A failed fit leaves the learner unfitted.
  void fit(const helpers::FitParams& _params);

  /// The requested features for the population rows.
  helpers::Features transform(const helpers::TransformParams& _params) const;

  /// The full form, or (_schema_only) the description without the trees.
  Poco::JSON::Object::Ptr to_json_obj(const bool _schema_only) const;

  /// One statement per tree, numbered _offset + 1 onwards.
  std::vector<std::string> to_sql(
      const schema::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const size_t _offset,
      const bool _subfeatures) const;

  /// The statements numbered from 1. Every tree has a statement of its own
  /// whatever the sharing.
  std::vector<std::string> to_sql(
      const schema::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, const bool _subfeatures,
      const Sharing /*_sharing*/ = Sharing::shared) const {
    return to_sql(_categories, _vocabulary, _dialect, _prefix, 0, _subfeatures);
  }

  /// The importances of the columns: each tree's share, normalised and
  /// multiplied by the feature's importance; the features of the container
  /// (KiteSpan's subfeatures) pass theirs on.
  std::map<schema::ColumnDescription, double> column_importances(
      const std::vector<double>& _importances,
      const std::shared_ptr<const ContainerType>& _container,
      const bool _subfeatures) const;

  /// The same for the features themselves.
  std::map<schema::ColumnDescription, double> column_importances(
      const std::vector<double>& _importances,
      const std::shared_ptr<const ContainerType>& _container) const {
    return column_importances(_importances, _container, false);
  }

  /// Checks the targets of a fit: present, finite, 0/1 for classification.
  void check_plausibility_of_targets(
      const helpers::DataFrame& _population) const;

  // The pointer is set by every constructor, but it is null in a learner that has been moved from,
  // hence the check.
  const Hyperparameters& hyperparameters() const {
    if (!hyperparameters_) {
      debug::Assert::throw_exception("Model has no hyperparameters.");
    }
    return *hyperparameters_;
  }

  const std::vector<std::string>& peripheral() const {
    if (!peripheral_) {
      debug::Assert::throw_exception(
          "Model has no peripheral - did you maybe forget to fit it?");
    }
    return *peripheral_;
  }

  const helpers::Placeholder& placeholder() const {
    if (!placeholder_) {
      debug::Assert::throw_exception("Model has no placeholder.");
    }
    return *placeholder_;
  }

  const std::shared_ptr<const Hyperparameters>& hyperparameters_ptr() const {
    return hyperparameters_;
  }
  const std::shared_ptr<const std::vector<std::string>>& peripheral_ptr()
      const {
    return peripheral_;
  }
  const std::shared_ptr<const helpers::Placeholder>& placeholder_ptr() const {
    return placeholder_;
  }
  const std::shared_ptr<const schema::Schema>& population_schema() const {
    return population_schema_;
  }
  const std::shared_ptr<const Schemas>& peripheral_schema() const {
    return peripheral_schema_;
  }
  double initial_prediction() const { return initial_prediction_; }
  const Subensembles& subensembles_avg() const { return subensembles_avg_; }
  const Subensembles& subensembles_sum() const { return subensembles_sum_; }
  const std::vector<Tree>& trees() const { return trees_; }
  size_t num_features() const { return trees_.size(); }

 protected:
  friend struct SubensembleFit;

  /// The threads that run the workers of a call.
  size_t num_threads() const {
    // This bounds the threads, not the workers: a call may have more workers than this, and fit()
    // and transform() then size their gate to the smaller of the two numbers.
    return util::worker_count(hyperparameters().num_threads_,
                              std::thread::hardware_concurrency(), 6);
  }

  /// The shares that a call divides its _nrows population rows into
  /// (ThreadDriver::num_shares).
  size_t num_shares(const size_t _nrows) const {
    return fibers::ThreadDriver::num_shares(_nrows, num_threads());
  }

  /// What a worker's fit of one level yields.
  struct Level {
    // The trees in the order they were fitted, which is also the numbering of the features in
    // transform(), to_sql() and column_importances().
    std::vector<Tree> trees;
    // Both lists are indexed by joined table and correspond entry by entry; a null entry stands
    // for a table without sub-ensembles.
    Subensembles avg;
    Subensembles sum;
  };

  /// What the levels of one worker's fit share.
  struct Run {
    // Borrowed from fit_worker(), which owns the loss for the whole run. The sub-ensembles and the
    // level's own trees all work against this one object.
    LossType* loss;
    double initial_prediction;
    std::shared_ptr<const Schemas> peripheral_schema;
    std::shared_ptr<const logging::AbstractLogger> logger;
    size_t worker;
    // Shared by all workers of the call and owned by fit(). Every worker has to make the same
    // sequence of collective calls on it.
    fibers::Communicator* comm;
  };

  /// What one boosting iteration of a level reads: the level's tables and
  /// their subfeature columns, how the level's population reaches the
  /// loss's rows (null at the top), the iteration's sample weights by row
  /// of that population, and the number of trees the level is to have.
  struct Iteration {
    // The members are references into fit_level()'s locals and arguments, so an Iteration is valid
    // for a single pass of its loop and must not be stored by fit_iteration().
    const Run& run;
    const helpers::TableHolder& holder;
    const RowMap* map;
    const Subfeatures& subfeatures;
    const std::vector<double>& weights;
    size_t num_features;
  };

  /// The view of the population rows of worker _k.
  static helpers::DataFrameView scatter(const helpers::DataFrame& _population,
                                        const std::vector<size_t>& _thread_nums,
                                        const size_t _k) {
    // Entry i of the thread numbers is the worker of population row i. With {0, 1, 0}, worker 0
    // views rows 0 and 2 and worker 1 views row 1. Each row has one number, so the views of
    // different workers do not overlap, and the rows stay in ascending order. A worker without
    // rows gets an empty view.
    auto rows = std::make_shared<std::vector<size_t>>();
    for (size_t i = 0; i < _thread_nums.size(); ++i) {
      if (_thread_nums[i] == _k) {
        rows->push_back(i);
      }
    }
    return helpers::DataFrameView(_population, rows);
  }

  /// A progress line of worker 0; every worker meets the others there, so
  /// that a logger that fails stops all of them at the same point.
  static void log(const std::shared_ptr<const logging::AbstractLogger>& _logger,
                  const size_t _k, fibers::Communicator* _comm,
                  const std::string& _msg) {
    // Only worker 0 writes, yet all workers have to call this equally often, even without a
    // logger: the barrier below counts on every one of them arriving.
    if (_k == 0 && _logger) {
      if constexpr (Derived::logger_failure_interrupts_) {
        try {
          _logger->log(_msg);
        } catch (const std::exception&) {
          // The logger's own message is dropped here; learners without this setting let the
          // original exception through.
          throw std::runtime_error("Interrupted.");
        }
      } else {
        _logger->log(_msg);
      }
    }
    _comm->barrier();
  }

  /// The tables of a worker's fit or transform.
  helpers::TableHolder make_table_holder(
      const std::optional<const helpers::FeatureContainer>& _container,
      const std::vector<helpers::DataFrame>& _peripheral,
      const helpers::DataFrameView& _population,
      const std::optional<helpers::RowIndexContainer>& _row_indices,
      const std::optional<helpers::WordIndexContainer>& _word_indices) const {
    // peripheral() and placeholder() throw when the learner lacks them, so a holder is not built
    // for a learner without a data model. The container, row indices and word indices are optional
    // and passed on as they come.
    return helpers::TableHolder(
        helpers::TableHolderParams{.feature_container = _container,
                                   .colname_modifier = staging_colname,
                                   .peripheral = _peripheral,
                                   .peripheral_names = peripheral(),
                                   .placeholder = placeholder(),
                                   .population = _population,
                                   .row_indices = _row_indices,
                                   .word_indices = _word_indices});
  }

  /// Fits the sub-ensembles, then _num_features trees of this level over
  /// the holder's tables; _map: how the holder's population reaches the
  /// loss's rows (null at the top).
  void fit_level(const Run& _run, const helpers::TableHolder& _holder,
                 const RowMap* _map, const size_t _num_features,
                 const std::string& _message, Level* _level) const;

  /// The subfeature columns of the holder's joined tables.
  static Subfeatures make_subfeatures(
      const Subensembles& _avg, const Subensembles& _sum,
      const helpers::TableHolder& _holder,
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const size_t _k, fibers::Communicator* _comm) {
    return SubensembleFit::predict(_avg, _sum, _holder, _logger, _k, _comm,
                                   Derived::name_);
  }

  /// The features of this sub-ensemble for the population of _holder.
  void predict(
      const helpers::TableHolder& _holder,
      const std::shared_ptr<const logging::AbstractLogger>& _logger,
      const size_t _k, fibers::Communicator* _comm,
      std::vector<std::shared_ptr<const std::vector<double>>>* _out) const {
    // The callback ends in a barrier, so the sub-ensemble's prediction has to run on all workers
    // in step, just like the fit.
    SubensembleFit::predict_all(
        derived(), _holder, _logger, _k, _comm, Derived::name_,
        [&](const std::string& _msg) { log(_logger, _k, _comm, _msg); }, _out);
  }

  /// The subfeature columns of joined table _p.
  size_t num_subfeatures(const size_t _p) const {
    // The AVG and SUM features together. The argument may be the number of a split text field's
    // table, which lies beyond the joined tables, since read() and to_sql() pass a tree's table
    // number unchecked.
    return SubensembleFit::num_subfeatures(subensembles_avg_, subensembles_sum_,
                                           _p);
  }

 private:
  // Column names are made by the human-readable generator whatever dialect to_sql() is later asked
  // for, so the names in the holder's tables do not depend on the SQL target.
  static std::string staging_colname(const std::string& _name) {
    return transpilation::HumanReadableSQLGenerator()
        .make_staging_table_colname(_name);
  }

  // Walks the joins depth first, so tables joined at any depth have to be listed. The root's own
  // name is not looked up, because the root is the population. The first missing name ends the
  // search with an error.
  static void check_placeholder(const helpers::Placeholder& _placeholder,
                                const std::vector<std::string>& _peripheral) {
    for (const auto& joined : _placeholder.joined_tables_) {
      if (std::find(_peripheral.begin(), _peripheral.end(), joined.name_) ==
          _peripheral.end()) {
        throw std::runtime_error("Table  named '" + joined.name_ +
                                 "' not among peripheral tables!");
      }
      check_placeholder(joined, _peripheral);
    }
  }

  // Valid because Derived inherits from TreeEnsemble with itself as first argument. It must not be
  // used while the base is being constructed.
  const Derived& derived() const { return static_cast<const Derived&>(*this); }
  Derived& derived() { return static_cast<Derived&>(*this); }

  /// Everything of a stored learner after its data model.
  void read(const Poco::JSON::Object& _obj);

  /// What one worker of a fit does; the result and the initial prediction
  /// are kept by worker 0 only.
  void fit_worker(const helpers::FitParams& _params,
                  const std::shared_ptr<const Schemas>& _peripheral_schema,
                  const std::vector<size_t>& _thread_nums, const size_t _k,
                  fibers::Communicator* _comm, Level* _level,
                  double* _initial_prediction) const;

  void transform_worker(const helpers::TransformParams& _params,
                        const std::vector<size_t>& _thread_nums,
                        const size_t _k, fibers::Communicator* _comm,
                        helpers::Features* _features) const;

  /// The statements of the sub-ensembles' features and their tables.
  void subfeatures_to_sql(
      const schema::StringIterator& _categories,
      const helpers::VocabularyTree& _vocabulary,
      const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
      const std::string& _prefix, std::vector<std::string>* _sql) const;

 protected:
  // Not read by the shell's own logic; it travels through the JSON form and is false where a
  // stored learner lacks the key.
  bool allow_http_ = false;
  std::shared_ptr<const Hyperparameters> hyperparameters_;
  double initial_prediction_ = 0.0;
  // The names of the peripheral tables. joined_tables_ of the placeholder refers to these by name,
  // not by position.
  std::shared_ptr<const std::vector<std::string>> peripheral_;
  std::shared_ptr<const Schemas> peripheral_schema_;
  std::shared_ptr<const helpers::Placeholder> placeholder_;
  std::shared_ptr<const schema::Schema> population_schema_;
  // Entry i belongs to joined table i of the placeholder. After read(), both lists have the same
  // length, and an entry is either set in both or null in both; the SQL and the importances test
  // the AVG entry and then use the SUM one.
  Subensembles subensembles_avg_;
  Subensembles subensembles_sum_;
  std::vector<Tree> trees_;
};

// ---------------------------------------------------------------------------

template <class D, class H, class T, class L, class C>
void TreeEnsemble<D, H, T, L, C>::read(const Poco::JSON::Object& _obj) {
  const std::string name = D::name_;
  // A required key, unlike the schemas and the HTTP flag below, which may be missing. Missing
  // schemas are accepted only for a learner without trees, as checked at the end.
  initial_prediction_ =
      jsonutils::JSON::get_value<double>(_obj, "initial_prediction_");
  if (_obj.has("population_schema_")) {
    population_schema_ =
        std::make_shared<const schema::Schema>(schema::Schema::from_json(
            *jsonutils::JSON::get_object(_obj, "population_schema_")));
  }
  // The key tested is the learner's choice and may differ from the key read: where the guard is
  // present, the peripheral schemas are expected too.
  if (_obj.has(D::peripheral_schema_guard_)) {
    peripheral_schema_ = schema::Schema::from_json(
        *jsonutils::JSON::get_object_array(_obj, "peripheral_schema_"));
  }
  allow_http_ = _obj.has("allow_http_")
                    ? jsonutils::JSON::get_value<bool>(_obj, "allow_http_")
                    : false;
  const auto trees = jsonutils::JSON::get_array(_obj, "trees_");
  for (size_t i = 0; i < trees->size(); ++i) {
    const auto t = trees->getObject(static_cast<unsigned int>(i));
    if (!t) {
      throw std::runtime_error(D::tree_not_object(i));
    }
    // Each tree is handed the learner's hyperparameters rather than settings of its own. Trees are
    // appended, so read() has to start from an empty list, as it does in the constructor.
    trees_.emplace_back(hyperparameters_, *t);
  }
  const auto subensembles =
      SubensembleJSON::read(_obj, placeholder_.get(), name);
  // Both lists get their full length up front, so that a table without sub-ensembles keeps a null
  // entry and the later ones stay at their table's index.
  subensembles_avg_.assign(subensembles.size(), nullptr);
  subensembles_sum_.assign(subensembles.size(), nullptr);
  for (size_t i = 0; i < subensembles.size(); ++i) {
    // Testing the AVG object is enough: SubensembleJSON::read() has already made sure that AVG and
    // SUM are present together.
    if (!subensembles[i].first) {
      continue;
    }
    // Each sub-ensemble is a complete stored learner, so this constructor comes back to read() and
    // loads and checks deeper levels in the same way.
    auto avg = std::make_shared<const D>(*subensembles[i].first);
    auto sum = std::make_shared<const D>(*subensembles[i].second);
    const auto& table = placeholder_->joined_tables_.at(i).name_;
    for (const auto& sub : {avg, sum}) {
      // A sub-ensemble's population is the joined table, so the root of its placeholder must carry
      // that table's name. Otherwise its trees would be applied to the rows of a different table.
      if (!sub->placeholder_ || sub->placeholder_->name_ != table) {
        throw std::runtime_error(
            "The stored " + name +
            " learner holds a sub-ensemble of another table than '" + table +
            "'.");
      }
    }
    if (avg->num_features() != sum->num_features()) {
      throw std::runtime_error(
          "The stored " + name +
          " learner holds AVG and SUM sub-ensembles of different sizes.");
    }
    subensembles_avg_[i] = avg;
    subensembles_sum_[i] = sum;
  }
  // Has to follow the loading of the sub-ensembles, because num_subfeatures() counts their
  // features. With 3 AVG and 3 SUM features on a tree's table, the tree is checked against 6
  // columns.
  for (const auto& t : trees_) {
    t.check_subfeatures(num_subfeatures(t.peripheral_used()));
  }
  if (!trees_.empty()) {
    // What the trees name must exist in the stored data model.
    if (!population_schema_ || !peripheral_schema_ || !placeholder_) {
      throw std::runtime_error("The stored " + name +
                               " learner has trees but no schemas.");
    }
    // A table number is rejected only when it lies beyond both lists. With 2 joined tables and 3
    // peripheral schemas, number 2 passes as the table of a text field, while number 3 is an
    // error.
    for (const auto& t : trees_) {
      // The tables of split text fields follow the data model's joined
      // tables among the peripheral tables.
      if (t.peripheral_used() >= placeholder_->joined_tables_.size() &&
          t.peripheral_used() >= peripheral_schema_->size()) {
        throw std::runtime_error(
            "The stored " + name +
            " learner has a tree on a peripheral table that its data model "
            "does not hold.");
      }
    }
  }
}

template <class D, class H, class T, class L, class C>
void TreeEnsemble<D, H, T, L, C>::check_plausibility_of_targets(
    const helpers::DataFrame& _population) const {
  if (_population.targets.empty()) {
    throw std::runtime_error(
        "The population table must have at least one target column!");
  }
  // All target columns are checked, although fit_worker() trains on the first one. A NULL shows up
  // as NaN here, which isfinite() rejects along with the infinities.
  for (const auto& col : _population.targets) {
    for (size_t i = 0; i < col.nrows; ++i) {
      if (!std::isfinite(col[i])) {
        throw std::runtime_error("Target values can not be NULL or infinite!");
      }
    }
  }
  // Every loss other than this one is treated as classification, so a further regression loss
  // would have to be added here or its targets would be held to 0 and 1.
  if (hyperparameters().loss_function_ == "SquareLoss") {
    return;
  }
  for (const auto& col : _population.targets) {
    for (size_t i = 0; i < col.nrows; ++i) {
      // An exact comparison: 0.5 or 2.0 fails, as does a label that is only close to 1.
      if (col[i] != 0.0 && col[i] != 1.0) {
        throw std::runtime_error(
            "Target values for a classification problem have to be 0.0 or "
            "1.0!");
      }
    }
  }
}

template <class D, class H, class T, class L, class C>
void TreeEnsemble<D, H, T, L, C>::fit(const helpers::FitParams& _params) {
  // A second fit is refused rather than continued. The test looks at the trees, so a learner that
  // was fitted to zero features can be fitted again.
  if (!trees_.empty()) {
    throw std::runtime_error(std::string(D::name_) +
                             " model has already been fitted!");
  }
  // Rejected before anything is computed: the initial prediction divides by the number of rows.
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(D::fit_population_empty_);
  }
  check_plausibility_of_targets(_params.population);
  // Called for their exceptions alone, so that a learner without a data model fails here with a
  // clear message and not inside a worker.
  placeholder();
  peripheral();

  // The learner decides how many workers there are and which of them gets each row; thread_nums
  // holds one worker number per population row.
  const auto [num_workers, thread_nums] =
      derived().calc_thread_nums(_params.population);

  // One schema per peripheral table, in the order of the parameters. The workers share this list
  // read-only, and it becomes the fitted learner's own.
  auto schemas = std::make_shared<Schemas>();
  for (const auto& df : _params.peripheral) {
    schemas->push_back(df.to_schema());
  }
  const std::shared_ptr<const Schemas> peripheral_schema = schemas;

  // One flag for the communicator and the driver, so that a worker's failure also reaches workers
  // that wait in a collective call. It is declared first because both keep using it until run()
  // returns.
  std::atomic<bool> failed = false;
  // With 8 workers and 4 threads the gate is made for 4; with 2 workers and 4 threads it is made
  // for 2.
  fibers::WorkerGate gate(std::min(num_workers, num_threads()));
  fibers::Communicator comm(num_workers, failed, &gate);
  Level level;
  double initial_prediction = 0.0;

  // The workers free and allocate the buffers of every node.
  const memmap::freed_memory::Keep keep;
  fibers::ThreadDriver::run(
      num_workers,
      [&](const size_t _k, const std::atomic<bool>&) {
        // Every worker fills a level of its own and all but worker 0's are discarded. Since one
        // worker alone writes the outer variables, and they are read after run() has returned, no
        // lock is needed.
        Level own;
        double own_initial = 0.0;
        fit_worker(_params, peripheral_schema, thread_nums, _k, &comm, &own,
                   &own_initial);
        if (_k == 0) {
          level = std::move(own);
          initial_prediction = own_initial;
        }
      },
      &failed, &gate);

  // Only a complete fit changes the learner; it then holds exactly what
  // its JSON holds.
  D fitted(derived());
  // From here on only the copy changes. If writing or reading the JSON below throws, this learner
  // still holds no trees.
  fitted.population_schema_ =
      std::make_shared<const schema::Schema>(_params.population.to_schema());
  fitted.peripheral_schema_ = peripheral_schema;
  fitted.initial_prediction_ = initial_prediction;
  fitted.trees_ = std::move(level.trees);
  fitted.subensembles_avg_ = std::move(level.avg);
  fitted.subensembles_sum_ = std::move(level.sum);
  // Reading the result back sends a fresh fit through the checks of read(). The assignment happens
  // only once the new learner has been constructed completely.
  derived() = D(*fitted.to_json_obj(false));
}

template <class D, class H, class T, class L, class C>
void TreeEnsemble<D, H, T, L, C>::fit_worker(
    const helpers::FitParams& _params,
    const std::shared_ptr<const Schemas>& _peripheral_schema,
    const std::vector<size_t>& _thread_nums, const size_t _k,
    fibers::Communicator* _comm, Level* _level,
    double* _initial_prediction) const {
  const auto& hp = hyperparameters();
  const auto population = scatter(_params.population, _thread_nums, _k);

  // Position i of the targets, and so of the loss, is the i-th row of this worker's view, not row
  // i of the table; population.row(i) translates between them.
  auto targets = std::make_shared<std::vector<double>>(population.nrows());
  for (size_t i = 0; i < population.nrows(); ++i) {
    (*targets)[i] = _params.population.targets.at(0)[population.row(i)];
  }
  const auto loss = derived().make_loss(targets, _comm, _k);

  // The sum and the number of this worker's targets. For two workers with targets {1, 0} and {1,
  // 1}, the pairs {1, 2} and {2, 2} reduce to {3, 4}, a mean of 0.75 for both. A worker without
  // rows adds {0, 0}; dividing after the reduction keeps that harmless.
  std::vector<double> sums = {
      std::accumulate(targets->begin(), targets->end(), 0.0),
      static_cast<double>(targets->size())};
  D::reduce(loss.get(), _comm, &sums);
  double initial = sums[0] / sums[1];
  // The loss converts the mean in place. The converted value is what gets stored as the initial
  // prediction and what boosting starts from.
  loss->apply_inverse(&initial);
  *_initial_prediction = initial;

  // The order matters: the gradients are taken at the current predictions, so these must be set
  // first, and the sampling rate has to be known before fit_level() draws its first sample.
  loss->init_yhat_old(initial);
  loss->calc_gradients();
  loss->calc_sampling_rate(hp.sampling_factor_);

  // Built from this worker's rows only, while the peripheral tables are passed whole. The holder
  // has to outlive fit_level(), whose iterations refer to it.
  const auto holder =
      make_table_holder(_params.feature_container, _params.peripheral,
                        population, _params.row_indices, _params.word_indices);

  const Run run{.loss = loss.get(),
                .initial_prediction = initial,
                .peripheral_schema = _peripheral_schema,
                .logger = _params.logger,
                .worker = _k,
                .comm = _comm};
  // Run by each worker once the loss is ready and before anything is trained, so unusable settings
  // stop the fit before the first sub-ensemble.
  derived().check_settings();
  // No map at the top level: the holder's population rows are the loss's rows, one to one.
  fit_level(run, holder, nullptr, static_cast<size_t>(hp.num_features_),
            std::string(D::name_) + ": Training features...", _level);
}

template <class D, class H, class T, class L, class C>
void TreeEnsemble<D, H, T, L, C>::fit_level(const Run& _run,
                                            const helpers::TableHolder& _holder,
                                            const RowMap* _map,
                                            const size_t _num_features,
                                            const std::string& _message,
                                            Level* _level) const {
  // The sub-ensembles first: each is fitted against the loss and leaves it
  // as it found it.
  SubensembleFit::fit(derived(), _run, _holder, _map, D::name_, _level);

  // Computed for the training rows with the sub-ensembles just fitted, by the same function that
  // transform_worker() uses, so the trees see their subfeatures in the same column order in
  // fitting and in prediction.
  const auto subfeatures = make_subfeatures(
      _level->avg, _level->sum, _holder, _run.logger, _run.worker, _run.comm);

  log(_run.logger, _run.worker, _run.comm, _message);

  auto* loss = _run.loss;
  // Counts trees, not iterations, since fit_iteration() may append several at once. It has to
  // append at least one, or the loop would not end. For zero features the loop is skipped, so the
  // progress division below does not meet a zero.
  while (_level->trees.size() < _num_features) {
    // Every iteration draws its sample anew.
    loss->make_sample_weights();
    // The sample is drawn over the loss's rows, but a sub-ensemble's trees run over rows of the
    // joined table. Such a row gets weight 1 if it is matched to at least one sampled loss row and
    // 0 otherwise; without a map the loss's weights are used as they are.
    const auto mapped = _map ? _map->sample_weights(loss->sample_weights())
                             : std::vector<double>();
    const Iteration iteration{.run = _run,
                              .holder = _holder,
                              .map = _map,
                              .subfeatures = subfeatures,
                              .weights = _map ? mapped : loss->sample_weights(),
                              .num_features = _num_features};
    // The trees fitted so far are passed along, as the iteration appends its own to them.
    derived().fit_iteration(iteration, &_level->trees);
    // Whole percentages, rounded down: 3 trees of 8 give 37. The call is also a barrier, so the
    // workers begin each iteration together.
    log(_run.logger, _run.worker, _run.comm,
        "Trained new features. Progress: " +
            std::to_string(_level->trees.size() * 100 / _num_features) + "%.");
  }
}

template <class D, class H, class T, class L, class C>
helpers::Features TreeEnsemble<D, H, T, L, C>::transform(
    const helpers::TransformParams& _params) const {
  if (_params.population.nrows() == 0) {
    throw std::runtime_error(
        "Population table needs to contain at least some data!");
  }
  // Checked before any column is allocated or any thread started. Indices count from 0 and the
  // message counts from 1, like the SQL: index 5 in a learner of 5 trees is reported as feature
  // number 6.
  for (const auto f : _params.index) {
    if (f >= trees_.size()) {
      throw std::runtime_error(std::string(D::name_) +
                               ": the learner has no feature number " +
                               std::to_string(f + 1) + ".");
    }
  }
  // One column per requested index, over all population rows. The workers fill these shared
  // columns directly.
  helpers::Features features(_params.population.nrows(), _params.index.size(),
                             _params.temp_dir);

  const auto [num_workers, thread_nums] =
      derived().calc_thread_nums(_params.population);
  std::atomic<bool> failed = false;
  fibers::WorkerGate gate(std::min(num_workers, num_threads()));
  fibers::Communicator comm(num_workers, failed, &gate);
  const memmap::freed_memory::Keep keep;
  fibers::ThreadDriver::run(
      num_workers,
      [&](const size_t _k, const std::atomic<bool>&) {
        // No lock is needed for the shared features, since each worker writes only the rows of its
        // own view and the views do not overlap.
        transform_worker(_params, thread_nums, _k, &comm, &features);
      },
      &failed, &gate);
  return features;
}

template <class D, class H, class T, class L, class C>
void TreeEnsemble<D, H, T, L, C>::transform_worker(
    const helpers::TransformParams& _params,
    const std::vector<size_t>& _thread_nums, const size_t _k,
    fibers::Communicator* _comm, helpers::Features* _features) const {
  const auto population = scatter(_params.population, _thread_nums, _k);
  // Set up as in the fit, except that no row indices are passed.
  const auto holder =
      make_table_holder(_params.feature_container, _params.peripheral,
                        population, std::nullopt, _params.word_indices);

  // The subfeatures have to exist before the trees run, because trees on a table with
  // sub-ensembles may split on them.
  const auto subfeatures = make_subfeatures(
      subensembles_avg_, subensembles_sum_, holder, _params.logger, _k, _comm);

  log(_params.logger, _k, _comm,
      std::string(D::name_) + ": Building features...");

  // Only the trees named in the index are evaluated for the output. The first callback reports
  // progress and is a barrier, so it must be reached by all workers; the second one stores a
  // finished feature.
  SubensembleFit::apply(
      derived(), holder, subfeatures, _params.index,
      [&](const std::string& _msg) { log(_params.logger, _k, _comm, _msg); },
      [&](const size_t _j, const auto& _pop,
          const std::vector<double>& _values) {
        // The column number is the position in the requested index, not the number of the tree:
        // for the index {4, 1}, tree 4 fills column 0 and tree 1 fills column 1.
        auto* out = (*_features)[_j].data();
        for (size_t i = 0; i < _values.size(); ++i) {
          // The values are in the order of the worker's view; row(i) gives the place in the full
          // population table.
          out[_pop.row(i)] = _values[i];
        }
      });
}

template <class D, class H, class T, class L, class C>
Poco::JSON::Object::Ptr TreeEnsemble<D, H, T, L, C>::to_json_obj(
    const bool _schema_only) const {
  Poco::JSON::Object::Ptr obj =
      model_json_head(D::name_, hyperparameters().to_json_obj(), peripheral_,
                      placeholder_, population_schema_, peripheral_schema_);
  // The description ends here, without trees, initial prediction or sub-ensembles, so it cannot be
  // read back as a learner: read() requires keys that are set below.
  if (_schema_only) {
    return obj;
  }
  obj->set("allow_http_", allow_http_);
  obj->set("initial_prediction_", initial_prediction_);
  Poco::JSON::Array::Ptr trees(new Poco::JSON::Array());
  for (const auto& t : trees_) {
    trees->add(t.to_json_obj());
  }
  obj->set("trees_", trees);
  std::vector<SubensembleJSON::Pair> subensembles;
  for (size_t i = 0; i < subensembles_avg_.size(); ++i) {
    // Written as a pair or not at all. The empty pair keeps the position, by which read() assigns
    // the entry to its joined table.
    if (subensembles_avg_[i] && i < subensembles_sum_.size() &&
        subensembles_sum_[i]) {
      // Always the full form, as the sub-ensembles are rebuilt from it; their own sub-ensembles
      // are nested inside in the same way.
      subensembles.emplace_back(subensembles_avg_[i]->to_json_obj(false),
                                subensembles_sum_[i]->to_json_obj(false));
    } else {
      subensembles.emplace_back(nullptr, nullptr);
    }
  }
  SubensembleJSON::write(placeholder_.get(), subensembles, obj.get());
  return obj;
}

template <class D, class H, class T, class L, class C>
void TreeEnsemble<D, H, T, L, C>::subfeatures_to_sql(
    const schema::StringIterator& _categories,
    const helpers::VocabularyTree& _vocabulary,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, std::vector<std::string>* _sql) const {
  // For each joined table, the statements of its features come first and then the table that
  // collects them, which reads those features and therefore has to be created after them.
  for (size_t i = 0; i < subensembles_avg_.size(); ++i) {
    if (!subensembles_avg_[i]) {
      continue;
    }
    const auto& avg = *subensembles_avg_[i];
    const auto& sum = *subensembles_sum_.at(i);
    const auto& subtrees = _vocabulary.subtrees();
    // Where the vocabulary has no subtree for this joined table, the current level's vocabulary is
    // used instead.
    const auto& vocabulary =
        i < subtrees.size() && subtrees[i] ? *subtrees[i] : _vocabulary;
    // For prefix "1_" and joined table 0 this is "1_1_", so the features of different tables and
    // levels do not share names.
    const auto prefix = SubfeatureSQL::sub_prefix(_prefix, i);
    // The SUM features are numbered on from the AVG ones. With 3 of each they are 1 to 3 and 4 to
    // 6, the same order as the subfeature columns the trees split on. A different offset would
    // make conditions read the wrong feature.
    for (const auto& [sub, offset] :
         {std::make_pair(&avg, size_t(0)),
          std::make_pair(&sum, avg.num_features())}) {
      // Passing true makes the sub-ensemble emit its own subfeatures first, so the deepest level
      // comes out at the front of the list.
      const auto sql =
          sub->to_sql(_categories, vocabulary, _dialect, prefix, offset, true);
      _sql->insert(_sql->end(), sql.begin(), sql.end());
    }
    const auto n = avg.num_features() + sum.num_features();
    // Sub-ensembles without features leave nothing to collect, so no table is created. This also
    // means that the peripheral schemas are needed only when there is a table to write.
    if (n > 0) {
      if (!peripheral_schema_) {
        debug::Assert::throw_exception(
            "Model has no peripheral schema - did you maybe forget to fit "
            "it?");
      }
      // The root placeholder of a sub-ensemble is the joined table itself, so its name leads to
      // the staging table whose row numbers the subfeatures are keyed by.
      _sql->push_back(SubfeatureSQL::table(
          *_dialect,
          SubfeatureSQL::staging_table(*peripheral_schema_,
                                       avg.placeholder().name_, D::name_),
          _prefix, i, n));
    }
  }
}

template <class D, class H, class T, class L, class C>
std::vector<std::string> TreeEnsemble<D, H, T, L, C>::to_sql(
    const schema::StringIterator& _categories,
    const helpers::VocabularyTree& _vocabulary,
    const std::shared_ptr<const transpilation::SQLDialectGenerator>& _dialect,
    const std::string& _prefix, const size_t _offset,
    const bool _subfeatures) const {
  // Decides whether a learner without trees and without a placeholder is an error or simply yields
  // no statements.
  if constexpr (D::sql_needs_placeholder_) {
    placeholder();
  }
  std::vector<std::string> result;
  // The subfeature statements go first, because the features that follow may join the tables they
  // create.
  if (_subfeatures) {
    subfeatures_to_sql(_categories, _vocabulary, _dialect, _prefix, &result);
  }
  // Returns before placeholder() is asked for, which would throw for a learner that has none.
  if (trees_.empty()) {
    return result;
  }
  const auto& ph = placeholder();
  const auto& flags = ph.propositionalization_;
  const bool population_props =
      std::any_of(flags.begin(), flags.end(), [](bool b) { return b; });
  for (size_t i = 0; i < trees_.size(); ++i) {
    const auto p = trees_[i].peripheral_used();
    // Stays false for the table of a split text field: it lies beyond the joined tables and has no
    // placeholder entry to ask.
    bool peripheral_props = false;
    if (p < ph.joined_tables_.size()) {
      const auto& sub = ph.joined_tables_[p].propositionalization_;
      peripheral_props =
          std::any_of(sub.begin(), sub.end(), [](bool b) { return b; });
    }
    // The number combines offset and position: the first tree of a SUM sub-ensemble behind 3 AVG
    // features has offset 3 and becomes "4". The request tells the tree whether its table has
    // subfeatures, as their table then has to be joined in.
    const TreeSQLRequest request{
        .categories = _categories,
        .vocabulary = _vocabulary,
        .dialect = _dialect,
        .prefix = _prefix,
        .num = std::to_string(_offset + i + 1),
        .population_propositionalized = population_props,
        .peripheral_propositionalized = peripheral_props,
        .subfeatures = num_subfeatures(p) > 0};
    result.push_back(trees_[i].to_sql(request));
  }
  return result;
}

template <class D, class H, class T, class L, class C>
std::map<schema::ColumnDescription, double>
TreeEnsemble<D, H, T, L, C>::column_importances(
    const std::vector<double>& _importances,
    const std::shared_ptr<const C>& _container, const bool _subfeatures) const {
  schema::ImportanceMaker total;
  for (size_t i = 0; i < trees_.size(); ++i) {
    // There must be an importance for every tree; a shorter list throws here.
    const double x = _importances.at(i);
    // A feature without importance adds nothing, so the walk through its sub-ensembles is saved as
    // well.
    if (x == 0.0) {
      continue;
    }
    const auto& tree = trees_[i];
    const auto p = tree.peripheral_used();
    // The bounds test is needed because a tree may sit on a text field's table, for which there is
    // no entry in the list.
    const auto a = p < subensembles_avg_.size() && subensembles_avg_[p]
                       ? subensembles_avg_[p]->num_features()
                       : size_t(0);
    // Splits the subfeatures into AVG and SUM: with 6 in total and 3 of them AVG, the maker keeps
    // two groups of 3. The tree's shares have to land in the group of the sub-ensemble that
    // produced the column.
    schema::ImportanceMaker maker(a, num_subfeatures(p) - a);
    tree.column_importances(&maker);
    if (num_subfeatures(p) > 0) {
      // A subfeature's share goes to the columns its sub-ensemble uses.
      const auto& subs = _container ? _container->subcontainers() : nullptr;
      // The container of the joined table's own subfeatures, or null where there is none; the
      // recursive calls accept a null container.
      const auto sub_container =
          subs && p < subs->size() ? subs->at(p) : nullptr;
      // What the tree assigned to each AVG subfeature serves as the feature importances of the AVG
      // sub-ensemble, which spreads them over its columns. This has to follow
      // tree.column_importances(), which fills these factors.
      maker.merge(subensembles_avg_[p]->column_importances(
          maker.importance_factors1(), sub_container, true));
      // The second group of factors goes to the SUM sub-ensemble in the same way.
      maker.merge(subensembles_sum_.at(p)->column_importances(
          maker.importance_factors2(), sub_container, true));
    }
    if (_container) {
      // Comes after the merges, so that columns reached through the sub-ensembles are passed on as
      // well, and before normalising, so that the final shares are scaled together.
      _container->pass_on_importances(tree.output().get(), tree.input().get(),
                                      p, _subfeatures, &maker);
    }
    // Normalising first makes the tree's shares comparable whatever their scale; the
    // multiplication then gives them the feature's weight. Shares of 2 and 6 become 0.25 and 0.75,
    // and with an importance of 0.4 they end as 0.1 and 0.3.
    maker.normalize();
    maker.multiply(x);
    total.merge(maker.importances());
  }
  // Applies to sub-ensembles only: their population is a joined table of the level above, so the
  // entries have to be transferred before the caller merges them with its own.
  if (_subfeatures) {
    total.transfer_population();
  }
  return total.importances();
}

}  // namespace learners

#endif  // LEARNERS_TREEENSEMBLE_HPP_
