// The declaration of the records of a pipeline's parts and of the commands that
// read data or export SQL: the four feature learners, the predictors and the
// preprocessors (each chosen by "type_"), "Pipeline.to_sql", the frames of
// "Pipeline.fit" and "Pipeline.transform", and the "DataFrame." commands that
// read CSV, JSON, S3, Parquet and databases or write CSV (record_rules() lists
// them).

#include "records/Records.hpp"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "jsonutils/JSON.hpp"
#include "records/PageRows.hpp"
#include "quillan/aggregations/KindTable.hpp"
#include "schema/enums/AggregationTable.hpp"

namespace records {
namespace {

// ---------------------------------------------------------------------------
// How a table line reads: req("key_", K::kind, "default") for a required key,
// opt("key_", K::kind, "default") for an optional one, state("key_") for a
// key the engine writes into saved records; then .about("what it does"),
// bounds (.at_least(x), .at_most(x), .size(), .i32(), .u32()), .threads(),
// .of("Type") for nested records, .choose(list) for closed lists of values,
// .absent("...") where the reader of a missing key does something else than
// take the default, .client("json") where the Python client starts from
// another value, .how_only() for a key that changes how a fit runs but not
// what it gives (left out of the fingerprint a fitted part is reused by), and
// .tune(min, max) for a key that the monitor's search tunes over that range.

using K = KeyKind;
using Names = std::vector<std::string>;

// Adds only methods to KeyRule, no fields. That matters because the finished rules are stored as
// plain KeyRule in Keys, which keeps just the base part: a field added here would be lost on the
// way into a table, so new data belongs in KeyRule.
struct Rule : KeyRule {
  // Like the other setters, this changes a copy and returns it, so calls can be chained on the
  // temporary that req, opt or state returns. The result has to be used; calling a setter on a
  // named rule and ignoring what it returns changes nothing.
  Rule at_least(const double _min) const {
    auto copy = *this;
    copy.min_ = _min;
    return copy;
  }
  // The limit itself is meant to be allowed: share_selected_features_ of the pipeline has
  // at_most(1) and a client value of 1.0.
  Rule at_most(const double _max) const {
    auto copy = *this;
    copy.max_ = _max;
    return copy;
  }
  // Only a mark that the key counts threads. It sets no bounds, so each thread key also states its
  // own, with i32() or size().
  Rule threads() const {
    auto copy = *this;
    copy.threads_ = true;
    return copy;
  }
  // Takes the type name of another record, such as "KiteSpan" or "Placeholder". It is stored as
  // given and not looked up here, so a renamed record must be renamed in these calls too.
  Rule of(const std::string_view _nested) const {
    auto copy = *this;
    copy.nested_ = _nested;
    return copy;
  }
  // The list is copied into the rule, so a temporary one, as xgboost_keys passes for booster_, is
  // fine. The choices are bare values, without the JSON quotes that a default carries.
  Rule choose(const Names& _choices) const {
    auto copy = *this;
    copy.choices_ = _choices;
    return copy;
  }
  // The texts given to this and the other string setters are literals or constants over literals,
  // which live as long as the program. Keep it so: a text put together at run time might not
  // outlive the view that is passed.
  Rule about(const std::string_view _description) const {
    auto copy = *this;
    copy.description_ = _description;
    return copy;
  }
  // For keys whose reader does not fall back on default_ when the key is missing. Quillan's
  // silent_, for instance, has the default true but is declared to count as false when absent.
  Rule absent(const std::string_view _absent) const {
    auto copy = *this;
    copy.absent_ = _absent;
    return copy;
  }
  // Kept apart from default_, so both can be stated: Quillan's share_aggregations_ has the default
  // 0.0 here, while the client starts from 0.1. Like a default, the value is JSON text.
  Rule client(const std::string_view _default) const {
    auto copy = *this;
    copy.client_default_ = _default;
    return copy;
  }
  /// A key that changes how a fit runs, not what it gives: left out of the
  /// fingerprint by which a fitted part is reused.
  Rule how_only() const {
    // Used by Mapping's multithreading_. Put it only on keys that cannot alter a result: a part
    // fitted under another value of such a key counts as the same part and may be reused.
    auto copy = *this;
    copy.fingerprint_ = false;
    return copy;
  }
  /// A key that the monitor's search tunes, over [_min, _max].
  Rule tune(const double _min, const double _max) const {
    // The range is independent of the bounds and of the default, and nothing here compares them.
    // Quillan's num_features_ defaults to 100 and is tuned over 10 to 50; XGBoost's n_estimators_
    // has the single point 1000 as its range.
    auto copy = *this;
    copy.tune_min_ = _min;
    copy.tune_max_ = _max;
    return copy;
  }
  /// A 32-bit signed integer.
  Rule i32() const {
    // Sets both ends and so replaces earlier bounds; in a chain the last call wins. For Quillan's
    // max_length_, size() sets the minimum 0, i32() moves it to -2147483648 with the maximum
    // 2147483647, and the closing at_least(0) brings the minimum back to 0. Without that last call
    // negative values would be in range.
    return at_least(std::numeric_limits<std::int32_t>::min())
        .at_most(std::numeric_limits<std::int32_t>::max());
  }
  /// A 32-bit unsigned integer.
  Rule u32() const {
    // The range is 0 to 4294967295. A double holds every 32-bit integer exactly, so neither end is
    // rounded when it is stored as a bound.
    return at_least(0).at_most(std::numeric_limits<std::uint32_t>::max());
  }
  /// A count or size: never negative.
  Rule size() const { return at_least(0); }
  /// The C++ types of the engine's typed record: the member's, and those
  /// the value is read and written as where they differ from it.
  Rule cpp(const std::string_view _member, const std::string_view _read = "",
           const std::string_view _write = "") const {
    // All three types are written at once, so a second call would replace the first one's read and
    // write types even where it leaves them out. Tree seeds use all three: a 32-bit member that is
    // read and written as 64 bits.
    auto copy = *this;
    copy.cpp_ = _member;
    copy.read_as_ = _read;
    copy.write_as_ = _write;
    return copy;
  }
};

// Defaults are JSON text, not bare values: a string carries its own quotes ("\"SquareLoss\""), a
// list its brackets and a number stands as it is. The default may be left out, as the keys of most
// commands do, because the sender must give the key anyway.
Rule req(const std::string_view _name, const KeyKind _kind,
         const std::string_view _default = "") {
  // The outer braces make the Rule and the inner ones its KeyRule base. Designated initialisers
  // must follow the order in which KeyRule declares its fields, so reordering those fields breaks
  // req, opt and state at compile time.
  return Rule{{.name_ = _name,
               .kind_ = _kind,
               .required_ = true,
               .default_ = _default}};
}

// Unlike req, this has no default for _default: whoever adds an optional key must decide what a
// missing one means, and add absent() where the reader does something else than take that default.
Rule opt(const std::string_view _name, const KeyKind _kind,
         const std::string_view _default) {
  return Rule{{.name_ = _name,
               .kind_ = _kind,
               .required_ = false,
               .default_ = _default}};
}

// These keys are neither required nor given a kind or a description, since users do not set them.
// with_page_rows refuses to give one a row on the pipeline page.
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
// Limits n_estimators_, the number of boosting rounds. The limits are doubles because at_most
// takes a double for integer and number keys alike.
constexpr double MAX_ESTIMATORS = 100000;
// Kept lower than the limit of the rounds because the two multiply: XGBoost grows
// num_parallel_tree_ trees in each round, so 100 rounds with 1000 parallel trees already make
// 100000 trees.
constexpr double MAX_PARALLEL_TREES = 1000;
// Used for Quillan's grid_factor_, together with a minimum of 0.
constexpr double MAX_GRID_FACTOR = 1000;

// ---------------------------------------------------------------------------
// The closed lists, from the enumerations of those who read them.

/// Every aggregation KiteSpan offers (each one with a name), in value order.
Names kitespan_aggregations() {
  // Entries with an empty name are skipped, so an enumeration value that has no name cannot be
  // chosen. The test reads the first character, so each name must point to a string, if only an
  // empty one. This runs while this file's globals are initialised, so the table it reads must be
  // ready by then.
  Names names;
  for (const auto& row : schema::enums::kAggregationTable) {
    if (*row.name != '\0') {
      names.emplace_back(row.name);
    }
  }
  return names;
}

/// Every aggregation Quillan fits.
Names quillan_aggregations() {
  // Nothing is filtered here, unlike for KiteSpan: whatever is added to the table of kinds becomes
  // a permitted value of Quillan's aggregation_ without a change in this file.
  Names names;
  for (const auto& kind : quillan::aggregations::kKinds) {
    names.emplace_back(kind.name);
  }
  return names;
}

/// The aggregations of the Mapping preprocessor (a test holds them equal to
/// the preprocessor's enumeration, which lives in a library above this one).
const Names MAPPING_AGGREGATIONS = {"AVG",
                                    "COUNT",
                                    "COUNT ABOVE MEAN",
                                    "COUNT BELOW MEAN",
                                    "COUNT DISTINCT",
                                    "COUNT DISTINCT OVER COUNT",
                                    "COUNT MINUS COUNT DISTINCT",
                                    "KURTOSIS",
                                    "MAX",
                                    "MEDIAN",
                                    "MIN",
                                    "MODE",
                                    "NUM MAX",
                                    "NUM MIN",
                                    "Q1",
                                    "Q5",
                                    "Q10",
                                    "Q25",
                                    "Q75",
                                    "Q90",
                                    "Q95",
                                    "Q99",
                                    "SKEW",
                                    "STDDEV",
                                    "SUM",
                                    "VAR",
                                    "VARIATION COEFFICIENT"};

// The key tables below copy this list while they are initialised. Globals of one file are
// initialised from top to bottom, so this list and the others used by choose() must stay above the
// tables that use them; moved below, they would be copied while still empty.
const Names LOSS_FUNCTIONS = {"SquareLoss", "CrossEntropyLoss"};

// These are the exact values of dialect_, spaces included, as in "spark sql". The description of
// load_extension_ names "sqlite3" too, so keep the two in step.
const Names DIALECTS = {"bigquery", "human-readable sql", "mysql",
                        "postgres", "spark sql",          "sqlite3",
                        "tsql"};

// ---------------------------------------------------------------------------
// What the keys mean, where several records share them.

constexpr std::string_view DELTA_T =
    "The width of a time window in seconds: aggregations over the rows of "
    "each of max_lag windows (KiteSpan) or conditions on time differences "
    "in its steps; 0 makes none.";
// Names both values of LOSS_FUNCTIONS; a loss added to that list needs a word here as well.
constexpr std::string_view LOSS =
    "The loss that features are chosen by: \"SquareLoss\" for regression, "
    "\"CrossEntropyLoss\" for classification.";
// The limit itself is still kept: with min_df_ 30, a word found in 30 rows stays in the vocabulary
// and one found in 29 is left out.
constexpr std::string_view MIN_DF =
    "Words that occur in fewer rows of a text column are left out of its "
    "vocabulary.";
constexpr std::string_view NUM_FEATURES = "The number of features to learn.";
// One text for all four feature learners, though their bounds differ: Quillan's key starts at 0,
// while the other three declare the whole range of a 32-bit signed integer.
constexpr std::string_view NUM_THREADS =
    "The threads of a fit; 0 takes as many as the hardware has.";
constexpr std::string_view SAMPLING =
    "Scales the number of rows each feature is fitted on; 1.0 is the usual "
    "sample, 0.0 takes every row.";
constexpr std::string_view SILENT = "Whether the fit logs less progress.";
constexpr std::string_view VOCAB =
    "The most words of a text column that features use.";
constexpr std::string_view PROPOSITIONALIZATION =
    "The KiteSpan record that makes the features of tables joined below the "
    "first level; null makes none.";
constexpr std::string_view SEED = "The seed of the random numbers of a fit.";
constexpr std::string_view INCLUDE_CATEGORICAL =
    "Whether conditions on categorical columns are made.";
// Shared by Quillan and Dravik. The pipeline's key of the same name has a text of its own, because
// there 0.0 also keeps all features.
constexpr std::string_view SHARE_SELECTED =
    "The share of the learnt features that the feature selection keeps.";
constexpr std::string_view MIN_NUM_SAMPLES =
    "The fewest matches a condition must keep on either side of a split.";
constexpr std::string_view NUM_SUBFEATURES =
    "The number of features the propositionalization learns for the tables "
    "below the first level.";
constexpr std::string_view SHRINKAGE =
    "The learning rate of the boosting: each new feature's weights are "
    "multiplied by it.";

// The role lists of the loaders.
constexpr std::string_view APPEND =
    "Whether the rows are appended to the frame of that name (its columns "
    "must then match) instead of replacing it.";
// This text and the ones for the other roles are used by all six loaders, from CSV to database
// query, so an edit here has to be true of each of them.
constexpr std::string_view CATEGORICAL = "Columns read as categorical.";
constexpr std::string_view DISCRETE =
    "Accepted and not read: a column named only here is not loaded. Give "
    "counts, years and other whole numbers as numerical_; the engine finds "
    "the numerical columns that hold only whole numbers itself.";
constexpr std::string_view JOIN_KEYS =
    "Columns read as join keys, by which tables are joined.";
constexpr std::string_view NUMERICAL = "Columns read as numerical.";
constexpr std::string_view TARGETS = "Columns read as targets.";
constexpr std::string_view TEXT = "Columns read as free text.";
constexpr std::string_view TIME_STAMPS =
    "Columns read as time stamps (seconds since 1970 once read).";
constexpr std::string_view UNUSED_FLOATS =
    "Numerical columns kept but not used by the learners.";
constexpr std::string_view UNUSED_STRINGS =
    "Text columns kept but not used by the learners.";
// Used by the loaders of CSV, S3 and JSON only. The tables for Parquet and databases have no
// time_formats_ key.
constexpr std::string_view TIME_FORMATS =
    "The formats time stamps are parsed with, tried in order (such as "
    "\"%Y-%m-%dT%H:%M:%S%z\", \"%Y-%m-%d %H:%M:%S\", \"%Y-%m-%d\").";
// Used for CSV and S3 files. Their rules add absent("the file's first line"), which says the same
// in short; change both together.
constexpr std::string_view COLNAMES =
    "The column names; without them the first line of the first file holds "
    "them.";
constexpr std::string_view NUM_LINES_READ =
    "Reads at most that many lines of each file; 0 reads all.";
constexpr std::string_view SKIP = "Lines skipped at the start of each file.";
// Stands in the tables of read_csv, read_s3 and to_csv, so the wording has to fit reading as well
// as writing.
constexpr std::string_view SEP = "The field separator.";
// Used by read_csv and to_csv. The table of read_s3 has no quotechar_ key.
constexpr std::string_view QUOTECHAR = "The quote character of fields.";

// ---------------------------------------------------------------------------

const Keys kitespan_keys = {
    req("aggregation_", K::strings, R"(["AVG", "COUNT", "MAX", "MIN", "SUM"])")
        .choose(kitespan_aggregations())
        .about("The aggregations applied to the columns of joined tables."),
    opt("delta_t_", K::number, "0.0").about(DELTA_T),
    req("loss_function_", K::string, "\"SquareLoss\"")
        .choose(LOSS_FUNCTIONS)
        .about(LOSS),
    opt("max_lag_", K::integer, "0")
        .size()
        .about("The number of time windows of width delta_t aggregated over "
               "(0 makes none)."),
    req("min_df_", K::integer, "30").size().about(MIN_DF),
    req("n_most_frequent_", K::integer, "0")
        .tune(0, 20)
        .size()
        .about("Aggregations also under conditions on each of the n most "
               "frequent categories of a categorical column (0 makes "
               "none)."),
    req("num_features_", K::integer, "200")
        .tune(50, 500)
        .size()
        .at_most(MAX_FEATURES)
        .about(NUM_FEATURES),
    req("num_threads_", K::integer, "0").i32().threads().about(NUM_THREADS),
    opt("sampling_factor_", K::number, "1.0").about(SAMPLING),
    req("silent_", K::boolean, "true").about(SILENT),
    req("vocab_size_", K::integer, "500").size().about(VOCAB),
};

// Similar to KiteSpan's table but not interchangeable with it: min_df_ is optional here and
// required there, while delta_t_ and sampling_factor_ are required here and optional there. A
// change to a shared key therefore has to be weighed for each learner. The propositionalization_
// key nests a whole KiteSpan record, and its absence is declared to mean none, not the default
// "{}".
const Keys quillan_keys = {
    req("aggregation_", K::strings, R"(["AVG", "COUNT", "MAX", "MIN", "SUM"])")
        .choose(quillan_aggregations())
        .about("The aggregations a feature may take."),
    req("allow_sets_", K::boolean, "true")
        .about("Whether a condition may test a categorical column against a "
               "set of categories rather than one."),
    req("delta_t_", K::number, "0.0").about(DELTA_T),
    req("grid_factor_", K::number, "1.0")
        .at_least(0)
        .at_most(MAX_GRID_FACTOR)
        .about("How finely numerical columns are cut into candidate "
               "thresholds; higher tries more."),
    opt("include_categorical_", K::boolean, "true").about(INCLUDE_CATEGORICAL),
    req("loss_function_", K::string, "\"SquareLoss\"")
        .choose(LOSS_FUNCTIONS)
        .about(LOSS),
    req("max_length_", K::integer, "4")
        .tune(0, 10)
        .size()
        .i32()
        .at_least(0)
        .about("The most conditions one feature may hold."),
    opt("min_df_", K::integer, "30").size().about(MIN_DF),
    req("min_num_samples_", K::integer, "1")
        .tune(1, 500)
        .i32()
        .at_least(0)
        .about(MIN_NUM_SAMPLES),
    req("num_features_", K::integer, "100")
        .tune(10, 50)
        .size()
        .at_most(MAX_FEATURES)
        .about(NUM_FEATURES),
    req("num_subfeatures_", K::integer, "5")
        .size()
        .at_most(MAX_FEATURES)
        .about(NUM_SUBFEATURES),
    req("num_threads_", K::integer, "0").size().threads().about(NUM_THREADS),
    opt("propositionalization_", K::object, "{}")
        .of("KiteSpan")
        .absent("none")
        .about(PROPOSITIONALIZATION),
    req("regularization_", K::number, "0.01")
        .about("Shrinks the weights of conditions that few matches pass "
               "towards 0."),
    req("round_robin_", K::boolean, "false")
        .about("Whether features take the aggregations in turn rather than "
               "the best one each time."),
    req("sampling_factor_", K::number, "1.0").about(SAMPLING),
    req("seed_", K::integer, "5489").u32().about(SEED),
    req("share_aggregations_", K::number, "0.0")
        .tune(0.1, 0.5)
        .client("0.1")
        .about("The share of the candidate aggregations tried for each "
               "feature; 0.0 tries one at random."),
    req("share_conditions_", K::number, "1.0")
        .about("The share of the candidate conditions tried at each split."),
    opt("share_selected_features_", K::number, "1.0").about(SHARE_SELECTED),
    req("shrinkage_", K::number, "0.0").tune(0.0, 0.3).about(SHRINKAGE),
    opt("silent_", K::boolean, "true").absent("false").about(SILENT),
    opt("vocab_size_", K::integer, "500").size().about(VOCAB),
};

/// Dravik's and Vesko's keys after their first one.
Keys tree_keys(const bool _include_categorical,
               const std::string_view _num_features,
               const std::string_view _reg_lambda_client,
               const double _max_depth_tuned) {
  // Built in pieces because two keys exist only for one of the learners and belong in the middle
  // of an alphabetical list, which a single braced list cannot express. With the flag set, this
  // gives 2 + 1 + 11 + 1 + 3 = 18 keys; without it, 2 + 11 + 3 = 16. The caller then puts its own
  // first key in front.
  Keys keys = {
      req("delta_t_", K::number, "0.0").about(DELTA_T),
      req("gamma_", K::number, "0.0")
          .about("The least gain in loss that a split must bring."),
  };
  // The flag decides over two keys, include_categorical_ here and share_selected_features_ further
  // down. Dravik has both and Vesko neither.
  if (_include_categorical) {
    keys.push_back(opt("include_categorical_", K::boolean, "true")
                       .about(INCLUDE_CATEGORICAL));
  }
  // The parameters enter here. _num_features is the default of num_features_ and num_subfeatures_
  // alike, 100 for Dravik and 30 for Vesko, and _max_depth_tuned is the upper end of the search
  // over max_depth_, 10 and 8. It limits the search only: max_depth_ itself may be any 32-bit
  // integer as far as these rules go.
  const Keys rest = {
      req("loss_function_", K::string, "\"SquareLoss\"")
          .choose(LOSS_FUNCTIONS)
          .about(LOSS),
      req("max_depth_", K::integer, "3")
          .i32()
          .tune(1, _max_depth_tuned)
          .about("The deepest a feature's tree may grow."),
      opt("min_df_", K::integer, "30").size().about(MIN_DF),
      req("min_num_samples_", K::integer, "1")
          .i32()
          .tune(1, 500)
          .about(MIN_NUM_SAMPLES),
      req("num_features_", K::integer, _num_features)
          .size()
          .tune(10, 50)
          .at_most(MAX_FEATURES)
          .cpp("std::int32_t")
          .about(NUM_FEATURES),
      req("num_subfeatures_", K::integer, _num_features)
          .size()
          .at_most(MAX_FEATURES)
          .cpp("std::int32_t")
          .about(NUM_SUBFEATURES),
      req("num_threads_", K::integer, "0").i32().threads().about(NUM_THREADS),
      opt("propositionalization_", K::object, "{}")
          .of("KiteSpan")
          .absent("none")
          .about(PROPOSITIONALIZATION),
      req("reg_lambda_", K::number, "0.0")
          .client(_reg_lambda_client)
          .tune(0.0, 0.0001)
          .about("L2 regularization of the leaves' weights."),
      req("sampling_factor_", K::number, "1.0").about(SAMPLING),
      req("seed_", K::integer, "5489")
          .size()
          .cpp("std::uint32_t", "std::uint64_t", "std::uint64_t")
          .about(SEED),
  };
  // Appended at this point so that the keys stay in alphabetical order after the optional
  // include_categorical_.
  keys.insert(keys.end(), rest.begin(), rest.end());
  // The second key under the flag; it has to be added between seed_ and shrinkage_, hence the
  // separate test.
  if (_include_categorical) {
    keys.push_back(opt("share_selected_features_", K::number, "1.0")
                       .about(SHARE_SELECTED));
  }
  // A list of its own only because share_selected_features_ may have to come before it.
  const Keys last = {
      req("shrinkage_", K::number, "0.1").tune(0.0, 0.3).about(SHRINKAGE),
      req("silent_", K::boolean, "true").about(SILENT),
      opt("vocab_size_", K::integer, "500").size().about(VOCAB),
  };
  keys.insert(keys.end(), last.begin(), last.end());
  return keys;
}

// Dravik's table in full: the shared tree keys with both optional ones, 100 features by default
// and trees tuned up to depth 10, plus allow_null_weights_. That makes 19 keys.
Keys dravik_keys() {
  // The client's reg_lambda 1.0 keeps the weights of small leaves from
  // following the noise of their targets.
  auto keys = tree_keys(true, "100", "1.0", 10);
  // Put in front because the name sorts before delta_t_. The default is false, but a record
  // without the key is declared to count as true, so leaving the key out and writing its default
  // are two different things.
  keys.insert(keys.begin(),
              opt("allow_null_weights_", K::boolean, "false")
                  .absent("true")
                  .about("Whether a leaf may give the weight NULL to rows "
                         "no match reaches."));
  return keys;
}

// Vesko's table: the tree keys without the optional two, 30 features by default and trees tuned up
// to depth 8, plus allow_avg_. That makes 17 keys.
Keys vesko_keys() {
  auto keys = tree_keys(false, "30", "", 8);
  // allow_avg_ is required, so unlike Dravik's first key it needs no rule for records that lack
  // it.
  keys.insert(keys.begin(),
              req("allow_avg_", K::boolean, "true")
                  .about("Whether a leaf's linear model may take AVG "
                         "aggregations besides SUM."));
  return keys;
}

// One table for both linear predictors, which is why learning_rate_ also stands in the record of
// the linear regression, although its text speaks only of the logistic one. record_rules copies
// the list for each of them, so the page rows set on one copy do not touch the other.
const Keys linear_keys = {
    req("learning_rate_", K::number, "0.9")
        .tune(0.5, 0.99)
        .about("The step size of the solver (of the logistic regression)."),
    req("reg_lambda_", K::number, "1e-10")
        .tune(1e-11, 100.0)
        .about("L2 regularization of the weights."),
};

// The three XGBoost records differ only in objective_. _objective is JSON text with its quotes,
// while _objectives holds bare names; the first without its quotes must be one of the second, or
// the default would not be among its own choices. A new key added here reaches all three records,
// and shows on the pipeline page only once XGBOOST_ROWS lists it as well.
Keys xgboost_keys(const std::string_view _objective, const Names& _objectives) {
  return {
      req("booster_", K::string, "\"gbtree\"")
          .choose({"gbtree", "gblinear", "dart"})
          .about("The kind of model boosted."),
      req("colsample_bylevel_", K::number, "1.0")
          .about("The share of columns sampled at each level of a tree."),
      req("colsample_bytree_", K::number, "1.0")
          .tune(0.75, 0.9)
          .about("The share of columns sampled for each tree."),
      req("early_stopping_rounds_", K::integer, "10")
          .size()
          .about("Stops after that many rounds without gain on the "
                 "validation rows."),
      opt("external_memory_", K::boolean, "false")
          .about("Whether the matrix is kept on disk while training."),
      req("gamma_", K::number, "0.0")
          .tune(0.0, 5.0)
          .about("The least loss reduction a split must bring."),
      req("learning_rate_", K::number, "0.2")
          .tune(0.05, 0.3)
          .about("The shrinkage of each tree's weights."),
      req("max_delta_step_", K::number, "0.0")
          .about("The largest step of a leaf's weight; 0 sets no limit."),
      req("max_depth_", K::integer, "3")
          .size()
          .tune(1, 15)
          .about("The deepest a tree "
                 "may grow."),
      req("min_child_weights_", K::number, "1.0")
          .tune(1.0, 6.0)
          .about("The least sum of instance weights a leaf must hold."),
      req("n_estimators_", K::integer, "100")
          .size()
          .at_most(MAX_ESTIMATORS)
          .tune(1000, 1000)
          .about("The number of boosting rounds."),
      req("n_jobs_", K::integer, "1")
          .i32()
          .threads()
          .about("The threads of the training."),
      req("normalize_type_", K::string, "\"tree\"")
          .choose({"tree", "forest"})
          .about("How the dart booster weighs new trees."),
      req("num_parallel_tree_", K::integer, "1")
          .size()
          .at_most(MAX_PARALLEL_TREES)
          .about("Trees grown in each round (a random forest when above 1)."),
      req("objective_", K::string, _objective)
          .choose(_objectives)
          .about("The learning objective."),
      req("one_drop_", K::boolean, "false")
          .about("Whether the dart booster drops at least one tree."),
      req("rate_drop_", K::number, "0.0")
          .about("The share of trees the dart booster drops."),
      req("reg_alpha_", K::number, "0.0")
          .tune(0.0, 5.0)
          .about("L1 regularization of the weights."),
      req("reg_lambda_", K::number, "1.0")
          .tune(0.0, 10.0)
          .about("L2 regularization of the weights."),
      req("sample_type_", K::string, "\"uniform\"")
          .choose({"uniform", "weighted"})
          .about("How the dart booster picks the trees it drops."),
      req("silent_", K::boolean, "true").about(SILENT),
      req("skip_drop_", K::number, "0.0")
          .about("The chance that the dart booster drops no tree in a "
                 "round."),
      req("subsample_", K::number, "1.0")
          .tune(0.75, 0.9)
          .about("The share of rows sampled for each tree."),
      opt("tree_method_", K::string, "")
          .absent("the library's")
          .client("\"hist\"")
          .choose({"auto", "exact", "approx", "hist"})
          .about("How splits are found; \"hist\" trains far faster on many "
                 "rows."),
  };
}

// "reg:logistic" stands both here and among the classification objectives, which is why
// all_objectives has to look for duplicates.
const Names REGRESSION_OBJECTIVES = {"reg:squarederror", "reg:linear",
                                     "reg:logistic", "reg:tweedie"};
// Its first name is also the default of XGBoostClassifier, written again with quotes in
// record_rules. Removing it here would leave that default outside the list.
const Names CLASSIFICATION_OBJECTIVES = {"binary:logistic", "binary:logitraw",
                                         "reg:logistic"};

// Joins both lists for XGBoostPredictor, the record that may be of either kind. The regression
// names come first in their order, then the classification names not yet present: 4 + 3 names with
// one in common give 6.
Names all_objectives() {
  Names names = REGRESSION_OBJECTIVES;
  for (const auto& name : CLASSIFICATION_OBJECTIVES) {
    // A linear search through what was collected so far; it keeps the order of the names, which a
    // set would not, and the lists are short.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

// The last two keys are state: the engine writes them into a saved record, so they may appear
// there although no user gives them. The first two work together, as a category is merged when it
// is too rare or when it lies beyond the most frequent 999.
const Keys category_trimmer_keys = {
    req("max_num_categories_", K::integer, "999")
        .size()
        .about("Categories beyond the most frequent this many become one."),
    req("min_freq_", K::integer, "30")
        .size()
        .about("Categories seen fewer times become one."),
    state("population_sets_"),
    state("peripheral_sets_"),
};

// There is nothing to set for this preprocessor. The table still lists cols_ so that the key of a
// saved record is known, and the pipeline page has no entry for the record.
const Keys email_domain_keys = {
    state("cols_"),
};

// add_dummies_ is the only key to set and the only one the pipeline page shows. The others belong
// to a fitted preprocessor.
const Keys imputation_keys = {
    req("add_dummies_", K::boolean, "false")
        .about("Whether a column marks the rows whose value was missing."),
    state("column_descriptions_"),
    state("means_"),
    state("needs_dummies_"),
};

// Three keys to set and then the state of a fitted mapping. multithreading_ is marked how_only, so
// switching it does not keep a fitted mapping from being reused, while aggregation_ and min_freq_
// do count in the fingerprint. On the page aggregation_ is shown as "aggregations", a name set in
// PageRows.cpp.
const Keys mapping_keys = {
    req("aggregation_", K::strings, R"(["AVG"])")
        .choose(MAPPING_AGGREGATIONS)
        .about("The aggregations of the targets of the rows a category or "
               "word occurs in."),
    req("min_freq_", K::integer, "30")
        .size()
        .about("Categories and words seen fewer times are not mapped."),
    req("multithreading_", K::boolean, "true")
        .how_only()
        .about("Whether the mapping is fitted on several threads."),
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

// Holds state keys alone, so a user has nothing to choose and no page row may name any of them.
const Keys seasonal_keys = {
    state("hour_"),    state("minute_"), state("month_"),
    state("weekday_"), state("year_"),
};

// begin_ counts from 0, so the defaults 0 and 3 take the first three characters, and begin_ 2 with
// length_ 3 takes the third to the fifth. Neither may be negative, and no upper limit is set.
const Keys substring_keys = {
    req("begin_", K::integer, "0")
        .size()
        .about("The first character taken (0 is the first)."),
    req("length_", K::integer, "3")
        .size()
        .about("The number of characters taken."),
    req("unit_", K::string, "\"\"")
        .about("The unit of the columns the substring is taken of."),
    state("cols_"),
};

// As for EmailDomain, the single key is state and there is nothing to set.
const Keys text_field_splitter_keys = {
    state("cols_"),
};

// The pipeline's own record and its data model. The engine reads them where
// a phase needs a key (engine/pipelines/Definition.cpp, DataModel.cpp,
// PlaceholderMaker.cpp), so that a command fails where it always did; the
// monitor's copy that a search sends again (monitor/api/commands/) and the
// Python client's (pipeline.py, datamodel.py) are held to these tables.

const Names RELATIONSHIPS = {"many-to-many", "many-to-one", "one-to-many",
                             "one-to-one", "propositionalization"};

const Keys pipeline_keys = {
    req("data_model_", K::object)
        .of("Placeholder")
        .about("The data model: the population's placeholder with the "
               "tables joined to it."),
    opt("feature_learners_", K::objects, "[]")
        .about("The records of the feature learners."),
    opt("feature_selectors_", K::objects, "[]")
        .about("The records of the predictors whose feature importances "
               "select the features."),
    req("include_categorical_", K::boolean, "false")
        .about("Whether the predictors also take the population's "
               "categorical columns."),
    req("name_", K::string).about("The pipeline's name."),
    opt("peripheral_", K::objects, "[]")
        .of("Placeholder")
        .about("The placeholders of the peripheral tables, in the order in "
               "which their frames are given."),
    opt("predictors_", K::objects, "[]")
        .about("The records of the predictors."),
    opt("preprocessors_", K::objects, "[]")
        .about("The records of the preprocessors."),
    req("share_selected_features_", K::number, "0.0")
        .at_least(0)
        .at_most(1)
        .client("1.0")
        .about("The share of the features that the feature selection keeps; "
               "0.0 or 1.0 keeps all."),
    opt("tags_", K::strings, "[]").about("Tags the pipeline is shown with."),
};

// A placeholder nests further ones through joined_tables_, so this table describes a tree of any
// depth. The lists given per joined table run in parallel: entry i of each speaks of joined table
// i. With two joined tables and memory_ [0, 3600], the first matches every earlier row and the
// second only rows up to an hour back. Adding or removing a joined table therefore means changing
// these lists together.
const Keys placeholder_keys = {
    opt("allow_lagged_targets_", K::booleans, "[]")
        .about("Per joined table: whether its rows' targets may be "
               "aggregated (a time series' own past)."),
    opt("horizon_", K::numbers, "[]")
        .about("Per joined table: the seconds by which its rows' time "
               "stamps are moved forward before they are matched."),
    opt("join_keys_used_", K::strings, "[]")
        .about("Per joined table: the join key of this table it is joined "
               "on."),
    opt("joined_tables_", K::objects, "[]")
        .of("Placeholder")
        .about("The placeholders of the tables joined to this one."),
    opt("memory_", K::numbers, "[]")
        .about("Per joined table: how many seconds back its rows are "
               "matched; 0 matches every earlier row."),
    req("name_", K::string).about("The name of the table."),
    opt("other_join_keys_used_", K::strings, "[]")
        .about("Per joined table: its join key that it is joined on."),
    opt("other_time_stamps_used_", K::strings, "[]")
        .about("Per joined table: its time stamp that is matched (\"\" for "
               "none)."),
    opt("relationship_", K::strings, "")
        .absent("\"many-to-many\" for every joined table")
        .choose(RELATIONSHIPS)
        .about("Per joined table: how its rows relate to this table's."),
    opt("time_stamps_used_", K::strings, "[]")
        .about("Per joined table: the time stamp of this table that is "
               "matched (\"\" for none)."),
    opt("upper_time_stamps_used_", K::strings, "[]")
        .about("Per joined table: its time stamp after which its rows are "
               "no longer matched (\"\" for none)."),
    state("categorical_"),
    state("discrete_"),
    state("join_keys_"),
    state("numerical_"),
    state("propositionalization_"),
    state("targets_"),
    state("text_"),
    state("time_stamps_"),
};

// The three nchar_ widths are required and have no default, so whoever asks for the SQL must
// choose them. size_threshold_ is different: leaving it out is declared to mean no limit, so the
// scripts are not cut.
const Keys to_sql_keys = {
    req("dialect_", K::string).choose(DIALECTS).about("The SQL dialect."),
    opt("load_extension_", K::string, "")
        .absent("none")
        .about("For \"sqlite3\": the path of the SQL functions' extension "
               "that the script loads first."),
    req("nchar_categorical_", K::integer)
        .size()
        .about("The width of categorical columns in the tables created."),
    req("nchar_join_key_", K::integer)
        .size()
        .about("The width of join keys in the tables created."),
    req("nchar_text_", K::integer)
        .size()
        .about("The width of text columns in the tables created."),
    req("schema_", K::string).about("The schema the tables are created in."),
    opt("share_statements_", K::boolean, "true")
        .about("Whether features that read one join under the same "
               "conditions are computed by one statement; false: every "
               "feature's statement computes it alone from the staged "
               "tables."),
    opt("size_threshold_", K::integer, "")
        .absent("none")
        .size()
        .about("Scripts longer than this many characters are cut short."),
    req("subfeatures_", K::boolean)
        .about("Whether the features of propositionalizations are written "
               "too."),
    req("targets_", K::boolean)
        .about("Whether the targets are copied into the feature table."),
};

// The role lists are required even when they are empty, apart from discrete_ and the two unused_
// ones, which default to "[]". The same split holds for the other five loaders, so a role that is
// added or made optional should be changed in all six tables.
const Keys read_csv_keys = {
    req("append_", K::boolean).about(APPEND),
    req("categorical_", K::strings).about(CATEGORICAL),
    opt("colnames_", K::strings, "")
        .absent("the file's first line")
        .about(COLNAMES),
    opt("discrete_", K::strings, "[]").about(DISCRETE),
    req("fnames_", K::strings).about("The files read."),
    req("join_keys_", K::strings).about(JOIN_KEYS),
    req("num_lines_read_", K::integer).size().about(NUM_LINES_READ),
    req("numerical_", K::strings).about(NUMERICAL),
    req("quotechar_", K::string).about(QUOTECHAR),
    req("sep_", K::string).about(SEP),
    req("skip_", K::integer).size().about(SKIP),
    req("targets_", K::strings).about(TARGETS),
    req("text_", K::strings).about(TEXT),
    req("time_formats_", K::strings).about(TIME_FORMATS),
    req("time_stamps_", K::strings).about(TIME_STAMPS),
    opt("unused_floats_", K::strings, "[]").about(UNUSED_FLOATS),
    opt("unused_strings_", K::strings, "[]").about(UNUSED_STRINGS),
};

// Has no keys for files, separators or skipped lines, because the data arrive with the request as
// a JSON object. Time stamps are still parsed from text, hence time_formats_.
const Keys from_json_keys = {
    req("append_", K::boolean).about(APPEND),
    req("categorical_", K::strings).about(CATEGORICAL),
    opt("discrete_", K::strings, "[]").about(DISCRETE),
    req("join_keys_", K::strings).about(JOIN_KEYS),
    req("numerical_", K::strings).about(NUMERICAL),
    req("targets_", K::strings).about(TARGETS),
    req("text_", K::strings).about(TEXT),
    req("time_formats_", K::strings).about(TIME_FORMATS),
    req("time_stamps_", K::strings).about(TIME_STAMPS),
    opt("unused_floats_", K::strings, "[]").about(UNUSED_FLOATS),
    opt("unused_strings_", K::strings, "[]").about(UNUSED_STRINGS),
};

// Follows read_csv, with bucket_, region_ and keys_ in place of fnames_ and without quotechar_.
const Keys read_s3_keys = {
    req("append_", K::boolean).about(APPEND),
    req("bucket_", K::string).about("The bucket the files are in."),
    opt("colnames_", K::strings, "")
        .absent("the file's first line")
        .about(COLNAMES),
    req("keys_", K::strings).about("The keys of the files read."),
    req("num_lines_read_", K::integer).size().about(NUM_LINES_READ),
    req("region_", K::string).about("The region of the bucket."),
    req("sep_", K::string).about(SEP),
    req("skip_", K::integer).size().about(SKIP),
    req("time_formats_", K::strings).about(TIME_FORMATS),
    req("categorical_", K::strings).about(CATEGORICAL),
    opt("discrete_", K::strings, "[]").about(DISCRETE),
    req("join_keys_", K::strings).about(JOIN_KEYS),
    req("numerical_", K::strings).about(NUMERICAL),
    req("targets_", K::strings).about(TARGETS),
    req("text_", K::strings).about(TEXT),
    req("time_stamps_", K::strings).about(TIME_STAMPS),
    opt("unused_floats_", K::strings, "[]").about(UNUSED_FLOATS),
    opt("unused_strings_", K::strings, "[]").about(UNUSED_STRINGS),
};

// Reads a single file, so the key is fname_ with a string, not fnames_ with a list as in read_csv.
// It also has no colnames_, separator or time formats.
const Keys read_parquet_keys = {
    req("append_", K::boolean).about(APPEND),
    req("fname_", K::string).about("The file read."),
    req("categorical_", K::strings).about(CATEGORICAL),
    opt("discrete_", K::strings, "[]").about(DISCRETE),
    req("join_keys_", K::strings).about(JOIN_KEYS),
    req("numerical_", K::strings).about(NUMERICAL),
    req("targets_", K::strings).about(TARGETS),
    req("text_", K::strings).about(TEXT),
    req("time_stamps_", K::strings).about(TIME_STAMPS),
    opt("unused_floats_", K::strings, "[]").about(UNUSED_FLOATS),
    opt("unused_strings_", K::strings, "[]").about(UNUSED_STRINGS),
};

// Differs from from_query_keys in one key only: table_name_ here, query_ there. A change to the
// rest belongs in both.
const Keys from_db_keys = {
    req("append_", K::boolean).about(APPEND),
    req("conn_id_", K::string).about("The database connection."),
    req("table_name_", K::string).about("The table read."),
    req("categorical_", K::strings).about(CATEGORICAL),
    opt("discrete_", K::strings, "[]").about(DISCRETE),
    req("join_keys_", K::strings).about(JOIN_KEYS),
    req("numerical_", K::strings).about(NUMERICAL),
    req("targets_", K::strings).about(TARGETS),
    req("text_", K::strings).about(TEXT),
    req("time_stamps_", K::strings).about(TIME_STAMPS),
    opt("unused_floats_", K::strings, "[]").about(UNUSED_FLOATS),
    opt("unused_strings_", K::strings, "[]").about(UNUSED_STRINGS),
};

// The role lists name columns of the query's result.
const Keys from_query_keys = {
    req("append_", K::boolean).about(APPEND),
    req("conn_id_", K::string).about("The database connection."),
    req("query_", K::string).about("The query whose result is read."),
    req("categorical_", K::strings).about(CATEGORICAL),
    opt("discrete_", K::strings, "[]").about(DISCRETE),
    req("join_keys_", K::strings).about(JOIN_KEYS),
    req("numerical_", K::strings).about(NUMERICAL),
    req("targets_", K::strings).about(TARGETS),
    req("text_", K::strings).about(TEXT),
    req("time_stamps_", K::strings).about(TIME_STAMPS),
    opt("unused_floats_", K::strings, "[]").about(UNUSED_FLOATS),
    opt("unused_strings_", K::strings, "[]").about(UNUSED_STRINGS),
};

// The only one of the "DataFrame." tables that describes writing, so it has no role lists.
// batch_size_ must be sent even when one file is wanted, as 0.
const Keys to_csv_keys = {
    req("fname_", K::string).about("The file written."),
    req("batch_size_", K::integer)
        .size()
        .about("Rows per file; 0 writes one file."),
    req("quotechar_", K::string).about(QUOTECHAR),
    req("sep_", K::string).about(SEP),
};

// The keys of the second frame of "Pipeline.fit" and "Pipeline.transform"
// (after the engine's "Found!"), as the pipeline's request readers read
// them; listed for the reference and the clients, not checked here.
constexpr std::string_view POPULATION =
    "The population: the command of a frame or view, such as {\"type_\": "
    "\"DataFrame\", \"name_\": \"train\"}.";
// Used by fit and transform alike. The frames are matched by position with the pipeline's
// peripheral_, so a different order would pair frames with the wrong placeholders.
constexpr std::string_view PERIPHERAL =
    "The peripheral frames or views, in the order of the pipeline's "
    "peripheral tables.";

// Both optional frames of the fit say through absent() what happens without them. Without
// pipeline_ the stored definition is fitted, so a caller that changed a definition has to send it
// here or store it first.
const Keys fit_keys = {
    req("population_df_", K::object).about(POPULATION),
    req("peripheral_dfs_", K::objects).about(PERIPHERAL),
    opt("validation_df_", K::object, "")
        .absent("none")
        .about("A frame or view whose features the fit also makes, for the "
               "predictors' early stopping."),
    opt("pipeline_", K::object, "")
        .absent("the stored definition")
        .about("The definition fitted (a whole \"Pipeline\" command), "
               "stored with the fit when it succeeds; a fit that fails "
               "leaves the stored pipeline as it was."),
};

// predict_ is optional with the default false, yet its text requires it once df_name_ is set. A
// rule knows only required or optional, so such a condition between two keys can stand only in the
// description. df_name_ and table_name_ are the reverse: they must be sent, and "" switches them
// off.
const Keys transform_keys = {
    req("population_df_", K::object).about(POPULATION),
    req("peripheral_dfs_", K::objects).about(PERIPHERAL),
    req("df_name_", K::string)
        .about("A name under which the answer is also kept as a frame; "
               "\"\" keeps none."),
    opt("predict_", K::boolean, "false")
        .about("Whether the predictions are answered rather than the "
               "features (required when df_name_ is set)."),
    req("score_", K::boolean)
        .about("Whether the predictions are scored against the targets."),
    req("table_name_", K::string)
        .about("A database table the answer is also written into; \"\" "
               "writes none."),
};

}  // namespace

// The one entry to these tables for other files. The reference stays valid until the program ends,
// and all callers share the same tables.
const std::vector<RecordRules>& record_rules() {
  // Built once, at the first call, and C++ makes other threads wait until that is done. If
  // with_page_rows throws, the exception reaches the caller and the next call tries again. The
  // first call must come after the globals of this file and of PageRows.cpp are initialised, since
  // their lists are copied here. Each record gets its own copy of its keys; this is what lets
  // LinearRegression and LogisticRegression share linear_keys without the second one finding
  // page_row_ already set.
  static const std::vector<RecordRules> tables = with_page_rows({
      {"KiteSpan", "feature learner", kitespan_keys,
       "Aggregations over the rows of joined tables, the best num_features "
       "of them kept; also the propositionalization of the other learners."},
      {"Quillan", "feature learner", quillan_keys,
       "Boosted features: each an aggregation over the joined rows that pass "
       "a chain of conditions, learnt to explain what the earlier ones "
       "left."},
      {"Dravik", "feature learner", dravik_keys(),
       "Features as trees whose leaves weigh aggregations of the joined "
       "rows, boosted."},
      {"Vesko", "feature learner", vesko_keys(),
       "Features as trees whose leaves hold linear models of the joined "
       "rows, boosted."},
      {"LinearRegression", "predictor", linear_keys,
       "Linear regression on the features."},
      {"LogisticRegression", "predictor", linear_keys,
       "Logistic regression on the features."},
      {"XGBoostClassifier", "predictor",
       xgboost_keys("\"binary:logistic\"", CLASSIFICATION_OBJECTIVES),
       "Gradient-boosted trees for classification."},
      {"XGBoostRegressor", "predictor",
       xgboost_keys("\"reg:squarederror\"", REGRESSION_OBJECTIVES),
       "Gradient-boosted trees for regression."},
      {"XGBoostPredictor", "predictor",
       xgboost_keys("\"reg:squarederror\"", all_objectives()),
       "Gradient-boosted trees (the record of either kind)."},
      {"CategoryTrimmer", "preprocessor", category_trimmer_keys,
       "Rare categories, and those beyond the most frequent, become one."},
      {"EmailDomain", "preprocessor", email_domain_keys,
       "The domains of e-mail addresses as categorical columns."},
      {"Imputation", "preprocessor", imputation_keys,
       "Missing numbers become the column's mean."},
      {"Mapping", "preprocessor", mapping_keys,
       "Categories and words mapped to aggregations of the targets of the "
       "rows they occur in."},
      {"Seasonal", "preprocessor", seasonal_keys,
       "Hour, minute, weekday, month and year of time stamps as categorical "
       "columns."},
      {"Substring", "preprocessor", substring_keys,
       "A fixed range of the characters of columns of a unit as a new "
       "categorical column."},
      {"TextFieldSplitter", "preprocessor", text_field_splitter_keys,
       "Text columns split into one row per word in a table of their own."},
      {"Pipeline", "pipeline", pipeline_keys,
       "A pipeline: its data model and the records of its parts."},
      {"Placeholder", "data model", placeholder_keys,
       "A table of the data model and the tables joined to it."},
      {"Pipeline.to_sql", "command", to_sql_keys,
       "The pipeline's features as SQL."},
      {"Pipeline.fit", "request", fit_keys,
       "The frames a fit reads (the second frame, after \"Found!\")."},
      {"Pipeline.transform", "request", transform_keys,
       "The frames a transform reads and where its answer goes (the second "
       "frame, after \"Found!\")."},
      {"DataFrame.read_csv", "command", read_csv_keys,
       "A frame read from CSV files."},
      {"DataFrame.from_json", "command", from_json_keys,
       "A frame read from a JSON object of columns (the second frame)."},
      {"DataFrame.read_s3", "command", read_s3_keys,
       "A frame read from CSV files in an S3 bucket."},
      {"DataFrame.read_parquet", "command", read_parquet_keys,
       "A frame read from a Parquet file."},
      {"DataFrame.from_db", "command", from_db_keys,
       "A frame read from a database table."},
      {"DataFrame.from_query", "command", from_query_keys,
       "A frame read from the result of a database query."},
      {"DataFrame.to_csv", "command", to_csv_keys,
       "A frame written to CSV files."},
  });
  return tables;
}

}  // namespace records
