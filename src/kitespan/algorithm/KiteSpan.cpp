// The KiteSpan learner: it enumerates candidate aggregations over the rows of
// the peripheral tables that match each population row, scores them on a sample
// by their R-squared against the targets and keeps the best.

#include "kitespan/algorithm/KiteSpan.hpp"

#include <Poco/JSON/Array.h>

#include <stdexcept>
#include <thread>

#include "debug/Assert.hpp"
#include "schema/enums/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "kitespan/algorithm/Aggregator.hpp"
#include "fibers/ThreadDriver.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"

namespace kitespan {
namespace algorithm {
namespace {

using schema::enums::Aggregation;
using AggregationParser = schema::enums::Parser<Aggregation>;
using enums::DataUsed;

/// The column counts of a table by role, from a schema or a data frame.
struct Counts {
  // check_feature compares column indices with these counts, so an index is valid when it is
  // strictly smaller than the count of its role.
  size_t categorical;
  size_t discrete;
  size_t numerical;
  size_t text;
  size_t time_stamps;
};

// The two overloads let one check_feature serve both the stored schemas (validate) and the actual
// tables (check_features).
Counts counts_of(const schema::Schema& _s) {
  return Counts{_s.categorical_.size(), _s.discrete_.size(),
                _s.numerical_.size(), _s.text_.size(), _s.time_stamps_.size()};
}

Counts counts_of(const helpers::DataFrame& _df) {
  // The text count comes from word_indices, the columns in the form of word codes.
  return Counts{_df.categoricals.size(), _df.discretes.size(),
                _df.numericals.size(), _df.word_indices.size(),
                _df.time_stamps.size()};
}

// _feature counts from zero but the message counts from one: index 0 is reported as "feature 1".
void require(const bool _ok, const size_t _feature, const std::string& _what) {
  if (!_ok) {
    throw std::runtime_error("KiteSpan: feature " +
                             std::to_string(_feature + 1) + " " + _what +
                             ": the model does not fit its tables.");
  }
}

/// Checks that one feature reads only what the tables hold.
void check_feature(const containers::AbstractFeature& _f, const size_t _i,
                   const Counts& _in, const Counts& _out,
                   const std::optional<size_t>& _num_subfeatures) {
  // Both indices are read up front but compared only in the cases that use them, so a COUNT over
  // the rows themselves passes whatever they hold.
  const auto ix = _f.input_col_;
  const auto ox = _f.output_col_;
  switch (_f.data_used_) {
    case DataUsed::categorical:
      require(ix < _in.categorical, _i, "names a missing categorical column");
      // The bound is -1, not 0, so a feature may select the negative code of a null category; a
      // word has to be 0 or more.
      require(_f.categorical_value_ >= -1, _i, "names an invalid category");
      break;
    case DataUsed::discrete:
      require(ix < _in.discrete, _i, "names a missing discrete column");
      break;
    case DataUsed::numerical:
      require(ix < _in.numerical, _i, "names a missing numerical column");
      break;
    case DataUsed::text:
      require(ix < _in.text, _i, "names a missing text column");
      require(_f.categorical_value_ >= 0, _i, "names an invalid word");
      break;
    case DataUsed::na:
      // COUNT needs only the matches themselves, while any other aggregation of this kind reduces
      // the time stamps of the peripheral rows.
      require(_f.aggregation_ == Aggregation::count || _in.time_stamps > 0, _i,
              "needs a time stamp");
      break;
    case DataUsed::same_units_categorical:
      require(ix < _in.categorical && ox < _out.categorical, _i,
              "names a missing categorical column");
      break;
    case DataUsed::same_units_discrete:
    case DataUsed::same_units_discrete_ts:
      require(ix < _in.discrete && ox < _out.discrete, _i,
              "names a missing discrete column");
      break;
    case DataUsed::same_units_numerical:
    case DataUsed::same_units_numerical_ts:
      require(ix < _in.numerical && ox < _out.numerical, _i,
              "names a missing numerical column");
      break;
    case DataUsed::subfeatures:
      // The optional is tested first: a join without subfeatures has no count to dereference, and
      // the feature is rejected.
      require(_num_subfeatures && ix < *_num_subfeatures, _i,
              "names a missing subfeature");
      break;
    default:
      require(false, _i, "has a kind of data that features do not use");
  }

  // This comes on top of the check by kind of data. FIRST over an existing numerical column passes
  // the switch, yet fails here if either table lacks a time stamp.
  if (Aggregator::is_time_based(_f.aggregation_)) {
    require(_in.time_stamps > 0 && _out.time_stamps > 0, _i,
            "needs time stamps");
  }

  for (const auto& c : _f.conditions_) {
    // ConditionParser looks up the tables by the feature's own peripheral_ and never reads the
    // condition's, so a differing value would silently apply the condition to another table's
    // columns.
    require(c.peripheral_ == _f.peripheral_, _i,
            "has a condition on another join");
    // These cases must match those of ConditionParser::parse_single_condition: a kind accepted
    // here but not there would throw only when the predicates are built.
    switch (c.data_used_) {
      case DataUsed::categorical:
        require(c.input_col_ < _in.categorical, _i,
                "has a condition on a missing categorical column");
        break;
      case DataUsed::lag:
        require(_in.time_stamps > 0 && _out.time_stamps > 0, _i,
                "has a lag condition without time stamps");
        break;
      case DataUsed::same_units_categorical:
        require(
            c.input_col_ < _in.categorical && c.output_col_ < _out.categorical,
            _i, "has a condition on a missing categorical column");
        break;
      default:
        require(false, _i, "has a condition of an unknown kind");
    }
  }
}

std::shared_ptr<const KiteSpan::Schemas> read_schemas(
    const Poco::JSON::Object& _obj, const std::string& _key) {
  // A missing key gives a null pointer, not an empty list, and validate relies on the difference
  // to recognize an incomplete model.
  if (!_obj.has(_key)) {
    return nullptr;
  }
  return schema::Schema::from_json(
      *jsonutils::JSON::get_object_array(_obj, _key));
}

Poco::JSON::Array::Ptr schemas_to_array(const KiteSpan::Schemas& _schemas) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& s : _schemas) {
    arr->add(s.to_json_obj());
  }
  return arr;
}

}  // namespace

KiteSpan::KiteSpan(
    const std::shared_ptr<const Hyperparameters>& _hyperparameters,
    const std::shared_ptr<const std::vector<std::string>>& _peripheral,
    const std::shared_ptr<const helpers::Placeholder>& _placeholder)
    : hyperparameters_(_hyperparameters),
      peripheral_(_peripheral),
      placeholder_(_placeholder) {
  // A placeholder requires the peripheral names as well, since peripheral() throws when they are
  // null. The schemas, features and subfeature models stay unset here.
  if (placeholder_) {
    placeholder_->check_data_model(peripheral(), true);
  }
}

// Mirrors to_json_obj, which leaves out the key of each unset member. Apart from the
// hyperparameters, which are required, a missing key therefore leaves its member unset, or false
// for allow_http_.
KiteSpan::KiteSpan(const Poco::JSON::Object& _obj) {
  hyperparameters_ = std::make_shared<const Hyperparameters>(
      *jsonutils::JSON::get_object(_obj, "hyperparameters_"));

  if (_obj.has("peripheral_")) {
    peripheral_ = std::make_shared<const std::vector<std::string>>(
        jsonutils::JSON::array_to_vector<std::string>(
            jsonutils::JSON::get_array(_obj, "peripheral_")));
  }

  if (_obj.has("placeholder_")) {
    placeholder_ = std::make_shared<const helpers::Placeholder>(
        *jsonutils::JSON::get_object(_obj, "placeholder_"));
  }

  if (_obj.has("population_schema_")) {
    population_schema_ =
        std::make_shared<const schema::Schema>(schema::Schema::from_json(
            *jsonutils::JSON::get_object(_obj, "population_schema_")));
  }

  peripheral_schema_ = read_schemas(_obj, "peripheral_schema_");
  main_table_schemas_ = read_schemas(_obj, "main_table_schemas_");
  peripheral_table_schemas_ = read_schemas(_obj, "peripheral_table_schemas_");

  allow_http_ = _obj.has("allow_http_")
                    ? jsonutils::JSON::get_value<bool>(_obj, "allow_http_")
                    : false;

  if (_obj.has("features_")) {
    const auto arr = jsonutils::JSON::get_object_array(_obj, "features_");
    auto features = std::make_shared<Features>();
    for (size_t i = 0; i < arr->size(); ++i) {
      features->emplace_back(*arr->getObject(static_cast<unsigned int>(i)));
    }
    // Assigned only when the key exists, so a null abstract_features_ marks a model that was not
    // fitted, as opposed to one fitted with zero features.
    abstract_features_ = features;
  }

  if (_obj.has("subfeatures_")) {
    const auto arr = jsonutils::JSON::get_array(_obj, "subfeatures_");
    auto subfeatures = std::make_shared<Subfeatures>();
    for (size_t i = 0; i < arr->size(); ++i) {
      const auto obj = arr->getObject(static_cast<unsigned int>(i));
      if (obj) {
        // The recursion runs the whole constructor, so a nested model with features is validated
        // before its parent.
        subfeatures->emplace_back(KiteSpan(*obj));
      } else {
        // A JSON null keeps its slot. The position is the join's index, so dropping the entry
        // would shift later models to the wrong join: [null, model] must leave the model at 1.
        subfeatures->emplace_back(std::nullopt);
      }
    }
    subfeatures_ = subfeatures;
  }

  // Runs before validate, which walks the placeholder's joined tables.
  if (placeholder_) {
    placeholder_->check_data_model(peripheral(), true);
  }

  // An object written with _schema_only has no features and no join schemas; validate would reject
  // it, so it is skipped.
  if (abstract_features_) {
    validate();
  }
}

// Checks a loaded model for consistency against its own stored schemas, without any data. The
// order matters: fail always throws, so each step may dereference what the earlier ones
// established.
void KiteSpan::validate() const {
  const auto fail = [](const std::string& _what) {
    throw std::runtime_error("KiteSpan: the stored model " + _what + ".");
  };

  if (!abstract_features_) {
    fail("has no features");
  }
  if (!population_schema_ || !peripheral_schema_) {
    fail("has no schemas of its input tables");
  }
  if (!main_table_schemas_ || !peripheral_table_schemas_ ||
      main_table_schemas_->size() != peripheral_table_schemas_->size()) {
    fail("has no consistent schemas of its joins");
  }
  if (!subfeatures_) {
    fail("has no list of subfeature models");
  }
  if (placeholder_ &&
      subfeatures_->size() != placeholder_->joined_tables_.size()) {
    fail("has a list of subfeature models that does not fit its data model");
  }
  for (size_t i = 0; i < subfeatures_->size(); ++i) {
    const auto& sub = (*subfeatures_)[i];
    // The missing placeholder is tested first, so joined_tables_ is read only when there is one;
    // the size check above keeps i within it.
    if (sub && (!placeholder_ ||
                placeholder_->joined_tables_.at(i).joined_tables_.empty())) {
      fail("has a subfeature model for a join without joins of its own");
    }
  }

  const auto& features = *abstract_features_;
  for (size_t i = 0; i < features.size(); ++i) {
    const auto p = features[i].peripheral_;
    require(p < main_table_schemas_->size(), i, "names a missing join");
    std::optional<size_t> num_sub;
    // Without a placeholder the length of subfeatures_ was not compared with anything, so p is
    // tested here. If the slot is empty, num_sub stays empty and check_feature rejects features
    // that read subfeatures.
    if (p < subfeatures_->size() && (*subfeatures_)[p]) {
      num_sub = (*subfeatures_)[p]->num_features();
    }
    check_feature(features[i], i, counts_of(peripheral_table_schemas_->at(p)),
                  counts_of(main_table_schemas_->at(p)), num_sub);
  }
}

// Repeats the checks of validate against the tables actually passed in, whose columns can differ
// from the stored schemas. Only the features in _index are checked, so a misfit in a feature that
// was not requested raises no error.
void KiteSpan::check_features(
    const helpers::TableHolder& _holder,
    const std::vector<helpers::Features>& _subfeatures,
    const std::vector<size_t>& _index) const {
  const auto& features = abstract_features();
  for (const auto ix : _index) {
    if (ix >= features.size()) {
      throw std::out_of_range("KiteSpan: feature " + std::to_string(ix) +
                              " requested, but the model has " +
                              std::to_string(features.size()) + " features.");
    }
    const auto& f = features[ix];
    const auto p = f.peripheral_;
    // Must precede the unchecked operator[] accesses to both table lists below.
    require(p < _holder.main_tables_.size() &&
                p < _holder.peripheral_tables_.size(),
            ix, "names a missing join");
    std::optional<size_t> num_sub;
    if (p < _subfeatures.size()) {
      // A join with an empty list of subfeatures gives 0 rather than an unset count; no index is
      // below 0, so the outcome is the same rejection.
      num_sub = _subfeatures[p].size();
    }
    const helpers::DataFrame& main = _holder.main_tables_[p];
    check_feature(f, ix, counts_of(_holder.peripheral_tables_[p]),
                  counts_of(main), num_sub);
  }
}

// Unset members are left out rather than written as null, because the JSON constructor tests for
// the presence of keys. A key renamed here has to be renamed there too.
Poco::JSON::Object::Ptr KiteSpan::to_json_obj(const bool _schema_only) const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("type_", "KiteSpan");
  obj->set("hyperparameters_", hyperparameters().to_json_obj());
  if (peripheral_) {
    obj->set("peripheral_",
             jsonutils::JSON::vector_to_array_ptr<std::string>(*peripheral_));
  }
  if (placeholder_) {
    obj->set("placeholder_", placeholder_->to_json_obj());
  }
  if (population_schema_) {
    obj->set("population_schema_", population_schema_->to_json_obj());
  }
  if (peripheral_schema_) {
    obj->set("peripheral_schema_", schemas_to_array(*peripheral_schema_));
  }
  // The short form ends after the schemas of the input tables. The schemas of the joins, the
  // features and the subfeature models belong to the full form alone.
  if (_schema_only) {
    return obj;
  }
  if (main_table_schemas_) {
    obj->set("main_table_schemas_", schemas_to_array(*main_table_schemas_));
  }
  if (peripheral_table_schemas_) {
    obj->set("peripheral_table_schemas_",
             schemas_to_array(*peripheral_table_schemas_));
  }
  obj->set("allow_http_", allow_http_);
  if (abstract_features_) {
    Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
    for (const auto& f : *abstract_features_) {
      arr->add(f.to_json_obj());
    }
    obj->set("features_", arr);
  }
  if (subfeatures_) {
    Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
    for (const auto& s : *subfeatures_) {
      if (s) {
        // Always the full form: the constructor rebuilds a complete model from this entry.
        arr->add(s->to_json_obj(false));
      } else {
        // An empty Var is written as null and holds the place of a join without a subfeature
        // model, which the constructor reads back as std::nullopt.
        arr->add(Poco::Dynamic::Var());
      }
    }
    obj->set("subfeatures_", arr);
  }
  return obj;
}

const Hyperparameters& KiteSpan::hyperparameters() const {
  if (!hyperparameters_) {
    debug::Assert::throw_exception("KiteSpan has no hyperparameters.");
  }
  return *hyperparameters_;
}

// Like the other accessors here, it throws on an unset member instead of dereferencing a null
// pointer, so callers need no test of their own.
const std::vector<std::string>& KiteSpan::peripheral() const {
  if (!peripheral_) {
    debug::Assert::throw_exception(
        "Model has no peripheral - did you maybe forget to fit it?");
  }
  return *peripheral_;
}

const helpers::Placeholder& KiteSpan::placeholder() const {
  if (!placeholder_) {
    debug::Assert::throw_exception("Model has no placeholder.");
  }
  return *placeholder_;
}

const KiteSpan::Features& KiteSpan::abstract_features() const {
  if (!abstract_features_) {
    debug::Assert::throw_exception("KiteSpan has not been fitted.");
  }
  return *abstract_features_;
}

bool KiteSpan::has_count() const {
  for (const auto& a : hyperparameters().aggregation_) {
    // Compares the raw setting without parsing it, so only this exact spelling counts.
    if (a == "COUNT") {
      return true;
    }
  }
  return false;
}

size_t KiteSpan::get_num_threads() const {
  return fibers::ThreadDriver::num_workers(hyperparameters().num_threads_);
}

bool KiteSpan::is_categorical(const std::string& _aggregation) {
  const auto a = AggregationParser::parse(_aggregation);
  // Both results depend only on which values are equal, not on their size or order, so they are
  // meaningful for category codes: codes {3, 3, 7} give 2 distinct values and a difference of 1.
  return a == Aggregation::count_distinct ||
         a == Aggregation::count_minus_count_distinct;
}

bool KiteSpan::is_numerical(const std::string& _aggregation) {
  return AggregationParser::parse(_aggregation) != Aggregation::count;
}

bool KiteSpan::skip_first_last(const std::string& _aggregation,
                               const helpers::DataFrame& _population,
                               const helpers::DataFrame& _peripheral) {
  const auto a = AggregationParser::parse(_aggregation);
  // The same requirement as in check_feature: a time-based candidate that was not skipped here
  // would fail there. One table without time stamps is enough to skip it.
  return Aggregator::is_time_based(a) &&
         (_population.time_stamps.empty() || _peripheral.time_stamps.empty());
}

// The position found doubles as the index into the list of peripheral tables, so names and tables
// must be in the same order. If a name occurs twice, the first one wins.
size_t KiteSpan::find_peripheral_ix(const std::string& _name) const {
  const auto& names = peripheral();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == _name) {
      return i;
    }
  }
  debug::Assert::throw_exception("Placeholder named '" + _name +
                                 "' not found.");
}

helpers::DataFrame KiteSpan::find_peripheral(
    const std::vector<helpers::DataFrame>& _peripheral,
    const std::string& _name) const {
  // Only too few tables are an error; extra ones at the end are ignored. With names {A, B}, asking
  // for B returns table 1 even if three tables were passed.
  if (_peripheral.size() < peripheral().size()) {
    debug::Assert::throw_exception(
        "The number of peripheral tables does not match the number of "
        "peripheral placeholders.");
  }
  return _peripheral.at(find_peripheral_ix(_name));
}

std::string KiteSpan::staging_colname(const std::string& _colname) {
  return transpilation::HumanReadableSQLGenerator().make_staging_table_colname(
      _colname);
}

// Records the input tables as they were passed, in their order; the overload below records the
// tables of each join, which is what the column indices of features refer to.
void KiteSpan::extract_schemas(
    const helpers::DataFrame& _population,
    const std::vector<helpers::DataFrame>& _peripheral) {
  population_schema_ =
      std::make_shared<const schema::Schema>(_population.to_schema());
  auto schemas = std::make_shared<Schemas>();
  for (const auto& df : _peripheral) {
    schemas->push_back(df.to_schema());
  }
  peripheral_schema_ = schemas;
}

void KiteSpan::extract_schemas(const helpers::TableHolder& _holder) {
  auto main = std::make_shared<Schemas>();
  auto periph = std::make_shared<Schemas>();
  for (size_t n = 0; n < _holder.main_tables_.size(); ++n) {
    // Entry n of both lists describes join n, the number a feature stores in peripheral_. If there
    // are fewer peripheral tables than main tables, at(n) throws before either member is assigned,
    // so the previous schemas stay in place.
    main->push_back(_holder.main_tables_[n].df().to_schema());
    periph->push_back(_holder.peripheral_tables_.at(n).to_schema());
  }
  main_table_schemas_ = main;
  peripheral_table_schemas_ = periph;
}

}  // namespace algorithm
}  // namespace kitespan
