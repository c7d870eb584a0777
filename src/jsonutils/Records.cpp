/*
 * Checks JSON records, such as learner settings and data frame commands, against tables that give
 * the keys of each record type with their kinds and bounds. The tables are built once from the key
 * lists and searched by type name. A check works on a copy of the record: it collects the faults
 * it finds and throws them as one message, lowers thread counts that are too high, and reports
 * unknown keys as warnings. A key may name another record type, and its object is then checked
 * against that type's table by recursion.
 */
#include "jsonutils/Records.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "jsonutils/JSON.hpp"

namespace jsonutils {
namespace {

// ---------------------------------------------------------------------------
// How a table line reads: req("key_", K::kind) for a required key,
// opt("key_", K::kind, "default") for an optional one, state("key_") for a
// key the engine writes into saved records; bounds follow as .at_least(x),
// .at_most(x), .threads(). scripts/make-command-docs.py reads these lines, so
// each key stays on one line of its own.

using K = KeyKind;

// Adds chainable setters to KeyRule and no data of its own, so nothing is lost when a Rule is
// stored as a plain KeyRule in a Keys list. Each setter returns a changed copy, and a later call
// overrides an earlier one for the same bound. Keep data members out of this struct, since they
// would be sliced off.
struct Rule : KeyRule {
  Rule at_least(const double _min) const {
    auto copy = *this;
    copy.min_ = _min;
    return copy;
  }
  Rule at_most(const double _max) const {
    auto copy = *this;
    copy.max_ = _max;
    return copy;
  }
  // Marks a count that faults() lowers to max_threads() instead of refusing it. The lower bound
  // still applies, so whether negative counts pass depends on the size() or i32() used beside it.
  Rule threads() const {
    auto copy = *this;
    copy.threads_ = true;
    return copy;
  }
  // Names the record type whose table the object under this key must satisfy. The name is looked
  // up at check time, and if no table has it, the nested check is skipped, so a typing error here
  // goes unnoticed.
  Rule of(const std::string_view _nested) const {
    auto copy = *this;
    copy.nested_ = _nested;
    return copy;
  }
  /// A 32-bit signed integer.
  Rule i32() const {
    // Sets both bounds and so replaces a minimum set earlier in the chain; a stricter minimum has
    // to follow it. A double holds each 32-bit limit exactly.
    return at_least(std::numeric_limits<std::int32_t>::min())
        .at_most(std::numeric_limits<std::int32_t>::max());
  }
  /// A 32-bit unsigned integer.
  Rule u32() const {
    return at_least(0).at_most(std::numeric_limits<std::uint32_t>::max());
  }
  /// A count or size: never negative.
  Rule size() const { return at_least(0); }
};

// Double braces are needed because the inner pair initialises the KeyRule base. The names are
// views, so pass string literals or other text that outlives the tables.
Rule req(const std::string_view _name, const KeyKind _kind) {
  return Rule{{.name_ = _name, .kind_ = _kind, .required_ = true}};
}

// The default is descriptive text, as "the library's" or "the file's first line" show. The check
// does not put it into the record: an absent optional key stays absent.
Rule opt(const std::string_view _name, const KeyKind _kind,
         const std::string_view _default) {
  return Rule{{.name_ = _name,
               .kind_ = _kind,
               .required_ = false,
               .default_ = _default}};
}

// Kind any lets every value through, null included. Listing such a key lets a saved record be
// checked by the same table as a fresh one without an unknown-key warning.
Rule state(const std::string_view _name) {
  return Rule{{.name_ = _name,
               .kind_ = KeyKind::any,
               .required_ = false,
               .state_ = true}};
}

using Keys = std::vector<KeyRule>;

// Beyond these a fit runs for hours and can use nothing more of any data the
// engine holds: more features than a frame has rows are never selected, more
// trees than this learn nothing early stopping would keep, and more grid bins
// per split than this are finer than the values can be told apart.
constexpr double MAX_FEATURES = 100000;
// These limits are doubles because at_most() takes one and faults() compares values as doubles.
constexpr double MAX_ESTIMATORS = 100000;
constexpr double MAX_PARALLEL_TREES = 1000;
constexpr double MAX_GRID_FACTOR = 1000;

// Also applied to the object under "propositionalization_" in the Quillan, Dravik and Vesko lists,
// so a key made required here becomes required inside those records too.
const Keys kitespan_keys = {
    req("aggregation_", K::strings),
    opt("delta_t_", K::number, "0.0"),
    req("loss_function_", K::string),
    opt("max_lag_", K::integer, "0").size(),
    req("min_df_", K::integer).size(),
    req("n_most_frequent_", K::integer).size(),
    req("num_features_", K::integer).size().at_most(MAX_FEATURES),
    req("num_threads_", K::integer).i32().threads(),
    opt("sampling_factor_", K::number, "1.0"),
    req("silent_", K::boolean),
    req("vocab_size_", K::integer).size(),
};

// For max_length_, size() sets the minimum to 0, i32() lowers it to -2147483648 and at_least(0)
// raises it again, leaving 0 to 2147483647; dropping the last call would admit negative lengths.
// Here num_threads_ uses size(), so -1 is refused, while the i32() thread counts of the other
// learners accept it.
const Keys quillan_keys = {
    req("aggregation_", K::strings),
    req("allow_sets_", K::boolean),
    req("delta_t_", K::number),
    req("grid_factor_", K::number).at_least(0).at_most(MAX_GRID_FACTOR),
    opt("include_categorical_", K::boolean, "true"),
    req("loss_function_", K::string),
    req("max_length_", K::integer).size().i32().at_least(0),
    opt("min_df_", K::integer, "30").size(),
    req("min_num_samples_", K::integer).i32().at_least(0),
    req("num_features_", K::integer).size().at_most(MAX_FEATURES),
    req("num_subfeatures_", K::integer).size().at_most(MAX_FEATURES),
    req("num_threads_", K::integer).size().threads(),
    opt("propositionalization_", K::object, "none").of("KiteSpan"),
    req("regularization_", K::number),
    req("round_robin_", K::boolean),
    req("sampling_factor_", K::number),
    req("seed_", K::integer).u32(),
    req("share_aggregations_", K::number),
    req("share_conditions_", K::number),
    opt("share_selected_features_", K::number, "1.0"),
    req("shrinkage_", K::number),
    opt("silent_", K::boolean, "false"),
    opt("vocab_size_", K::integer, "500").size(),
};

// A negative max_depth_, min_num_samples_ or num_threads_ passes this table, since i32() bounds
// them by the 32-bit range only. seed_ gets a lower bound of 0 but, unlike Quillan's, no 32-bit
// upper bound.
const Keys dravik_keys = {
    opt("allow_null_weights_", K::boolean, "true"),
    req("delta_t_", K::number),
    req("gamma_", K::number),
    opt("include_categorical_", K::boolean, "true"),
    req("loss_function_", K::string),
    req("max_depth_", K::integer).i32(),
    opt("min_df_", K::integer, "30").size(),
    req("min_num_samples_", K::integer).i32(),
    req("num_features_", K::integer).size().at_most(MAX_FEATURES),
    req("num_subfeatures_", K::integer).size().at_most(MAX_FEATURES),
    req("num_threads_", K::integer).i32().threads(),
    opt("propositionalization_", K::object, "none").of("KiteSpan"),
    req("reg_lambda_", K::number),
    req("sampling_factor_", K::number),
    req("seed_", K::integer).size(),
    opt("share_selected_features_", K::number, "1.0"),
    req("shrinkage_", K::number),
    req("silent_", K::boolean),
    opt("vocab_size_", K::integer, "500").size(),
};

// Close to the Dravik list, but allow_avg_ is required, and allow_null_weights_,
// include_categorical_ and share_selected_features_ are not listed. Sending one of those three to
// a Vesko brings a warning, not an error.
const Keys vesko_keys = {
    req("allow_avg_", K::boolean),
    req("delta_t_", K::number),
    req("gamma_", K::number),
    req("loss_function_", K::string),
    req("max_depth_", K::integer).i32(),
    opt("min_df_", K::integer, "30").size(),
    req("min_num_samples_", K::integer).i32(),
    req("num_features_", K::integer).size().at_most(MAX_FEATURES),
    req("num_subfeatures_", K::integer).size().at_most(MAX_FEATURES),
    req("num_threads_", K::integer).i32().threads(),
    opt("propositionalization_", K::object, "none").of("KiteSpan"),
    req("reg_lambda_", K::number),
    req("sampling_factor_", K::number),
    req("seed_", K::integer).size(),
    req("shrinkage_", K::number),
    req("silent_", K::boolean),
    opt("vocab_size_", K::integer, "500").size(),
};

// Shared by LinearRegression and LogisticRegression, so an edit changes what both accept.
const Keys linear_keys = {
    req("learning_rate_", K::number),
    req("reg_lambda_", K::number),
};

// Shared by the classifier, the regressor and XGBoostPredictor. Texts such as booster_ and
// objective_ are checked for being strings only; their content is not compared with any list of
// names.
const Keys xgboost_keys = {
    req("booster_", K::string),
    req("colsample_bylevel_", K::number),
    req("colsample_bytree_", K::number),
    req("early_stopping_rounds_", K::integer).size(),
    opt("external_memory_", K::boolean, "false"),
    req("gamma_", K::number),
    req("learning_rate_", K::number),
    req("max_delta_step_", K::number),
    req("max_depth_", K::integer).size(),
    req("min_child_weights_", K::number),
    req("n_estimators_", K::integer).size().at_most(MAX_ESTIMATORS),
    req("n_jobs_", K::integer).i32().threads(),
    req("normalize_type_", K::string),
    req("num_parallel_tree_", K::integer).size().at_most(MAX_PARALLEL_TREES),
    req("objective_", K::string),
    req("one_drop_", K::boolean),
    req("rate_drop_", K::number),
    req("reg_alpha_", K::number),
    req("reg_lambda_", K::number),
    req("sample_type_", K::string),
    req("silent_", K::boolean),
    req("skip_drop_", K::number),
    req("subsample_", K::number),
    opt("tree_method_", K::string, "the library's"),
};

// A fresh record carries the two required keys; a saved one may add the state keys, and both pass.
const Keys category_trimmer_keys = {
    req("max_num_categories_", K::integer).size(),
    req("min_freq_", K::integer).size(),
    state("population_sets_"),
    state("peripheral_sets_"),
};

// Without required keys, a record that holds nothing but its type passes.
const Keys email_domain_keys = {
    state("cols_"),
};

const Keys imputation_keys = {
    req("add_dummies_", K::boolean),
    state("column_descriptions_"),
    state("means_"),
    state("needs_dummies_"),
};

// The required keys are the settings; the state keys are accepted with whatever value they hold,
// so a damaged saved mapping is not detected at this point.
const Keys mapping_keys = {
    req("aggregation_", K::strings),
    req("min_freq_", K::integer).size(),
    req("multithreading_", K::boolean),
    state("categorical_"),
    state("categorical_names_"),
    state("discrete_"),
    state("discrete_names_"),
    state("peripheral_schema_"),
    state("population_schema_"),
    state("prefix_"),
    state("submappings_"),
    state("table_name_"),
    state("text_"),
    state("text_names_"),
    state("vocabulary_"),
};

const Keys seasonal_keys = {
    state("hour_"),    state("minute_"), state("month_"),
    state("weekday_"), state("year_"),
};

// size() keeps begin_ and length_ from being negative, while a length_ of 0 still passes. unit_
// may be any string here.
const Keys substring_keys = {
    req("begin_", K::integer).size(),
    req("length_", K::integer).size(),
    req("unit_", K::string),
    state("cols_"),
};

const Keys text_field_splitter_keys = {
    state("cols_"),
};

// dialect_ is only checked for being a string, so an unknown dialect name passes this step.
const Keys to_sql_keys = {
    req("dialect_", K::string),
    opt("load_extension_", K::string, "none"),
    req("nchar_categorical_", K::integer).size(),
    req("nchar_join_key_", K::integer).size(),
    req("nchar_text_", K::integer).size(),
    req("schema_", K::string),
    opt("size_threshold_", K::integer, "none").size(),
    req("subfeatures_", K::boolean),
    req("targets_", K::boolean),
};

// Column roles are lists of names; the check looks at the type of their elements and does not
// compare the lists with each other or with colnames_.
const Keys read_csv_keys = {
    req("append_", K::boolean),
    req("categorical_", K::strings),
    opt("colnames_", K::strings, "the file's first line"),
    opt("discrete_", K::strings, "[]"),
    req("fnames_", K::strings),
    req("join_keys_", K::strings),
    req("num_lines_read_", K::integer).size(),
    req("numerical_", K::strings),
    req("quotechar_", K::string),
    req("sep_", K::string),
    req("skip_", K::integer).size(),
    req("targets_", K::strings),
    req("text_", K::strings),
    req("time_formats_", K::strings),
    req("time_stamps_", K::strings),
    opt("unused_floats_", K::strings, "[]"),
    opt("unused_strings_", K::strings, "[]"),
};

const Keys from_json_keys = {
    req("append_", K::boolean),
    req("categorical_", K::strings),
    opt("discrete_", K::strings, "[]"),
    req("join_keys_", K::strings),
    req("numerical_", K::strings),
    req("targets_", K::strings),
    req("text_", K::strings),
    req("time_formats_", K::strings),
    req("time_stamps_", K::strings),
    opt("unused_floats_", K::strings, "[]"),
    opt("unused_strings_", K::strings, "[]"),
};

// Takes keys_ and a bucket_ where read_csv takes fnames_. quotechar_ is not listed, so sending it
// yields a warning.
const Keys read_s3_keys = {
    req("append_", K::boolean),
    req("bucket_", K::string),
    opt("colnames_", K::strings, "the file's first line"),
    req("keys_", K::strings),
    req("num_lines_read_", K::integer).size(),
    req("region_", K::string),
    req("sep_", K::string),
    req("skip_", K::integer).size(),
    req("time_formats_", K::strings),
    req("categorical_", K::strings),
    opt("discrete_", K::strings, "[]"),
    req("join_keys_", K::strings),
    req("numerical_", K::strings),
    req("targets_", K::strings),
    req("text_", K::strings),
    req("time_stamps_", K::strings),
    opt("unused_floats_", K::strings, "[]"),
    opt("unused_strings_", K::strings, "[]"),
};

// Takes a single fname_ string, not an array of names as read_csv does: ["a.parquet"] fails with
// "must be a string".
const Keys read_parquet_keys = {
    req("append_", K::boolean),
    req("fname_", K::string),
    req("categorical_", K::strings),
    opt("discrete_", K::strings, "[]"),
    req("join_keys_", K::strings),
    req("numerical_", K::strings),
    req("targets_", K::strings),
    req("text_", K::strings),
    req("time_stamps_", K::strings),
    opt("unused_floats_", K::strings, "[]"),
    opt("unused_strings_", K::strings, "[]"),
};

const Keys from_db_keys = {
    req("append_", K::boolean),
    req("conn_id_", K::string),
    req("table_name_", K::string),
    req("categorical_", K::strings),
    opt("discrete_", K::strings, "[]"),
    req("join_keys_", K::strings),
    req("numerical_", K::strings),
    req("targets_", K::strings),
    req("text_", K::strings),
    req("time_stamps_", K::strings),
    opt("unused_floats_", K::strings, "[]"),
    opt("unused_strings_", K::strings, "[]"),
};

// Matches the from_db list except that query_ stands in place of table_name_; a column role added
// to one list probably belongs in the other.
const Keys from_query_keys = {
    req("append_", K::boolean),
    req("conn_id_", K::string),
    req("query_", K::string),
    req("categorical_", K::strings),
    opt("discrete_", K::strings, "[]"),
    req("join_keys_", K::strings),
    req("numerical_", K::strings),
    req("targets_", K::strings),
    req("text_", K::strings),
    req("time_stamps_", K::strings),
    opt("unused_floats_", K::strings, "[]"),
    opt("unused_strings_", K::strings, "[]"),
};

const Keys to_csv_keys = {
    req("fname_", K::string),
    req("batch_size_", K::integer).size(),
    req("quotechar_", K::string),
    req("sep_", K::string),
};

// ---------------------------------------------------------------------------

/// What a JSON value is.
enum class Found { null, boolean, integer, number, string, array, object };

// The order of the tests matters: bool counts as an integer type in std::numeric_limits, so it has
// to be recognised before isInteger() is asked. Whatever none of the tests claims is reported as a
// number.
Found classify(const Poco::Dynamic::Var& _value) {
  if (_value.isEmpty()) {
    return Found::null;
  }
  if (_value.type() == typeid(bool)) {
    return Found::boolean;
  }
  if (_value.isString()) {
    return Found::string;
  }
  // Arrays and objects are recognised when held through Poco's shared pointers, the form in which
  // its parser stores them.
  if (_value.type() == typeid(Poco::JSON::Array::Ptr)) {
    return Found::array;
  }
  if (_value.type() == typeid(Poco::JSON::Object::Ptr)) {
    return Found::object;
  }
  if (_value.isInteger()) {
    return Found::integer;
  }
  return Found::number;
}

// Accepts a floating-point value without a fraction, so 3.0 passes as an integer and 3.5 does not.
// The isfinite() test is needed because floor() of infinity equals infinity.
bool is_whole(const Poco::Dynamic::Var& _value) {
  const auto found = classify(_value);
  if (found == Found::integer) {
    return true;
  }
  if (found != Found::number) {
    return false;
  }
  const auto d = _value.convert<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

// An empty array passes for any expected kind. Integers are allowed among numbers, so [1, 2.5] is
// an array of numbers, but one null element fails the whole array.
bool every_element(const Poco::Dynamic::Var& _value, const Found _expected) {
  if (classify(_value) != Found::array) {
    return false;
  }
  const auto arr = _value.extract<Poco::JSON::Array::Ptr>();
  for (std::size_t i = 0; arr && i < arr->size(); ++i) {
    const auto found = classify(arr->get(static_cast<unsigned int>(i)));
    const bool ok = found == _expected ||
                    (_expected == Found::number && found == Found::integer);
    if (!ok) {
      return false;
    }
  }
  return true;
}

bool has_kind(const KeyKind _kind, const Poco::Dynamic::Var& _value) {
  const auto found = classify(_value);
  switch (_kind) {
    case KeyKind::boolean:
      // Uses the reader's own rule, so the text "True" and the number 1 pass here just as
      // get_value<bool>() accepts them. The record keeps the original value; nothing is converted.
      return JSON::to_bool(_value).has_value();
    case KeyKind::integer:
      return is_whole(_value);
    case KeyKind::number:
      return found == Found::integer || found == Found::number;
    case KeyKind::string:
      return found == Found::string;
    case KeyKind::strings:
      return every_element(_value, Found::string);
    case KeyKind::numbers:
      return every_element(_value, Found::number);
    case KeyKind::object:
      return found == Found::object;
    case KeyKind::objects:
      return every_element(_value, Found::object);
    case KeyKind::any:
      return true;
  }
  return false;
}

std::string number_text(const double _value) {
  std::ostringstream stream;
  // With the default of six digits 2147483647 would print as 2.14748e+09; seventeen digits show
  // integer bounds of that size in full.
  stream.precision(17);
  stream << _value;
  return stream.str();
}

std::string quoted_list(const std::vector<std::string>& _names) {
  std::string text;
  for (const auto& name : _names) {
    text += (text.empty() ? "'" : ", '") + name + "'";
  }
  return text;
}

/// Every fault of _record as message parts; thread counts lowered in _out.
std::vector<std::string> faults(const RecordRules& _rules,
                                const Poco::JSON::Object& _record,
                                Poco::JSON::Object* _out,
                                std::vector<std::string>* _warnings) {
  // Kept apart from the other faults so that absent keys are reported together in one part.
  std::vector<std::string> missing;
  std::vector<std::string> parts;

  for (const auto& rule : _rules.keys_) {
    const std::string name(rule.name_);
    // A key that is present with a null value is not missing; it goes on to the kind test and
    // fails there, unless the kind is any.
    if (!_record.has(name)) {
      if (rule.required_) {
        missing.push_back(name);
      }
      continue;
    }
    const auto value = _record.get(name);
    if (!has_kind(rule.kind_, value)) {
      parts.push_back("'" + name + "' must be " + describe(rule.kind_));
      // Stops before the bounds, because the conversion to double below relies on the value being
      // numeric.
      continue;
    }
    if (rule.kind_ == KeyKind::integer || rule.kind_ == KeyKind::number) {
      // Bounds are compared as doubles, so integers beyond 2^53 may be rounded before the
      // comparison.
      const auto d = value.convert<double>();
      if (std::isnan(d)) {
        // Not a bound the table can judge: the record's own reader does.
      } else if (d < rule.min_) {
        parts.push_back("'" + name + "' must be at least " +
                        number_text(rule.min_) + ", got " + value.toString());
      } else if (rule.threads_ && d > static_cast<double>(max_threads())) {
        // Tested before the upper bound, so a huge count is lowered, not refused. With a limit of
        // 32, a value of 100 becomes 32 and 8 stays. Only _out changes; _record keeps the value
        // sent.
        _out->set(name, static_cast<Poco::Int64>(max_threads()));
      } else if (d > rule.max_) {
        parts.push_back("'" + name + "' must be at most " +
                        number_text(rule.max_) + ", got " + value.toString());
      }
    }
    if (rule.kind_ == KeyKind::object && !rule.nested_.empty()) {
      const auto* nested = find_rules(rule.nested_);
      if (nested) {
        const auto obj = value.extract<Poco::JSON::Object::Ptr>();
        // The outer copy of the record still shares this nested object through its pointer.
        // Working on a second copy keeps a lowered thread count from changing the caller's object.
        Poco::JSON::Object copy = *obj;
        // The null warnings argument turns off the search for unknown keys in the nested record.
        // Recursion ends because the KiteSpan table names no nested type itself; a table that led
        // back to its own type would recurse as deep as the record is nested.
        const auto inner = faults(*nested, *obj, &copy, nullptr);
        if (!inner.empty()) {
          std::string text;
          for (const auto& part : inner) {
            text += (text.empty() ? "" : "; ") + part;
          }
          // The nested faults are folded into one part, for example: in 'propositionalization_' (a
          // KiteSpan record: missing key 'silent_').
          parts.push_back("in '" + name + "' (a " + std::string(rule.nested_) +
                          " record: " + text + ")");
        } else {
          // The checked copy gets a new pointer, so the result no longer shares this object with
          // the input.
          _out->set(name,
                    Poco::JSON::Object::Ptr(new Poco::JSON::Object(copy)));
        }
      }
    }
  }

  if (!missing.empty()) {
    // Put first, so the message opens with what is absent: "missing keys 'gamma_', 'seed_'" comes
    // before any wrong value.
    parts.insert(parts.begin(),
                 (missing.size() == 1 ? "missing key " : "missing keys ") +
                     quoted_list(missing));
  }

  if (_warnings) {
    std::vector<std::string> unknown;
    for (const auto& [key, value] : _record) {
      // These two are accepted in a record of any type without being listed in its table.
      if (key == "type_" || key == "name_") {
        continue;
      }
      // Optional and state keys count as known too; a key is unknown only if the table does not
      // list it at all.
      const bool known =
          std::any_of(_rules.keys_.begin(), _rules.keys_.end(),
                      [&key](const KeyRule& _r) { return _r.name_ == key; });
      if (!known) {
        unknown.push_back(key);
      }
    }
    if (!unknown.empty()) {
      _warnings->push_back(
          std::string(_rules.type_) +
          (unknown.size() == 1 ? ": unknown key " : ": unknown keys ") +
          quoted_list(unknown) + " ignored.");
    }
  }

  // An empty list means the record passed; warnings do not count as faults.
  return parts;
}

}  // namespace

// The table is built on the first call, and the same object is returned afterwards, which keeps
// the pointers from find_rules() valid. The key lists are namespace-scope objects filled during
// start-up, so do not call this from another file's static initialiser, which may run before they
// exist. A new record type needs its entry here to be checked.
const std::vector<RecordRules>& record_rules() {
  static const std::vector<RecordRules> tables = {
      {"KiteSpan", "feature learner", kitespan_keys},
      {"Quillan", "feature learner", quillan_keys},
      {"Dravik", "feature learner", dravik_keys},
      {"Vesko", "feature learner", vesko_keys},
      {"LinearRegression", "predictor", linear_keys},
      {"LogisticRegression", "predictor", linear_keys},
      {"XGBoostClassifier", "predictor", xgboost_keys},
      {"XGBoostRegressor", "predictor", xgboost_keys},
      {"XGBoostPredictor", "predictor", xgboost_keys},
      {"CategoryTrimmer", "preprocessor", category_trimmer_keys},
      {"EmailDomain", "preprocessor", email_domain_keys},
      {"Imputation", "preprocessor", imputation_keys},
      {"Mapping", "preprocessor", mapping_keys},
      {"Seasonal", "preprocessor", seasonal_keys},
      {"Substring", "preprocessor", substring_keys},
      {"TextFieldSplitter", "preprocessor", text_field_splitter_keys},
      {"Pipeline.to_sql", "command", to_sql_keys},
      {"DataFrame.read_csv", "command", read_csv_keys},
      {"DataFrame.from_json", "command", from_json_keys},
      {"DataFrame.read_s3", "command", read_s3_keys},
      {"DataFrame.read_parquet", "command", read_parquet_keys},
      {"DataFrame.from_db", "command", from_db_keys},
      {"DataFrame.from_query", "command", from_query_keys},
      {"DataFrame.to_csv", "command", to_csv_keys},
  };
  return tables;
}

// The name must match exactly, including case. The result points into the static table: callers
// must not free it, and must handle nullptr for a type without rules.
const RecordRules* find_rules(const std::string_view _type) {
  for (const auto& table : record_rules()) {
    if (table.type_ == _type) {
      return &table;
    }
  }
  return nullptr;
}

std::size_t max_threads() {
  // The standard allows hardware_concurrency() to return 0 when the count is unknown; raising it
  // to 1 keeps the limit at 4 instead of 0. Eight hardware threads give 32.
  const auto hardware = std::max(1u, std::thread::hardware_concurrency());
  return 4 * static_cast<std::size_t>(hardware);
}

CheckedRecord check_record(const RecordRules& _rules,
                           const Poco::JSON::Object& _record) {
  // The copy is the one faults() adjusts, so callers should go on with record_ from the result,
  // not with their own record, or the lowered thread counts are lost.
  CheckedRecord checked{.record_ = _record, .warnings_ = {}};
  const auto parts =
      faults(_rules, _record, &checked.record_, &checked.warnings_);
  if (!parts.empty()) {
    std::string message = std::string(_rules.type_) + ": ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      message += (i == 0 ? "" : "; ") + parts[i];
    }
    // One exception carries all parts, such as "Quillan: missing key 'gamma_'; 'seed_' must be at
    // least 0, got -1." Warnings gathered so far are dropped with it.
    throw std::runtime_error(message + ".");
  }
  return checked;
}

CheckedRecord check_record(const std::string_view _type,
                           const Poco::JSON::Object& _record) {
  const auto* rules = find_rules(_type);
  if (!rules) {
    // A type without a table is no error: its record comes back unchanged and without warnings.
    return CheckedRecord{.record_ = _record, .warnings_ = {}};
  }
  return check_record(*rules, _record);
}

// The texts complete "must be" in the messages of faults(), so a new kind needs a phrase with its
// article here and a matching case in has_kind().
std::string describe(const KeyKind _kind) {
  switch (_kind) {
    case KeyKind::boolean:
      return "a boolean";
    case KeyKind::integer:
      return "an integer";
    case KeyKind::number:
      return "a number";
    case KeyKind::string:
      return "a string";
    case KeyKind::strings:
      return "an array of strings";
    case KeyKind::numbers:
      return "an array of numbers";
    case KeyKind::object:
      return "an object";
    case KeyKind::objects:
      return "an array of objects";
    case KeyKind::any:
      return "any JSON value";
  }
  // Reached only for a value that is none of the cases above.
  return "a JSON value";
}

}  // namespace jsonutils
