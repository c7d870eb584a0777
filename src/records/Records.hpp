#ifndef RECORDS_RECORDS_HPP_
#define RECORDS_RECORDS_HPP_

// The declaration of the records of a pipeline's parts and of the commands
// that read data or export SQL: the four feature learners, the predictors and
// the preprocessors (each chosen by "type_"), "Pipeline.to_sql", the frames of
// "Pipeline.fit" and "Pipeline.transform", and the "DataFrame." commands that
// read CSV, JSON, S3, Parquet and databases or write CSV (record_rules() lists
// them). One table per record says which keys it knows, their JSON types,
// whether they are required, their defaults, bounds and closed lists of values
// (the aggregation names from each learner's own table of kinds), a line on
// what each key means, which of them are thread counts and which are the
// engine's own state. Derived from it:
//   - the engine's checks (check_record, before a record's reader runs, so
//     that a client learns every fault of a record at once);
//   - the Python client's classes and their help (python/kelto/records.json),
//     the monitor's record defaults (src/monitor/api/RecordDefaults.hpp),
//     the monitor's records of the learners, predictors and preprocessors
//     with their JSON and their rows of the pipeline page (whose places
//     records/PageRows.cpp sets; their help texts are the keys' meanings),
//     written by MonitorWriter.cpp into src/monitor/api/Records.generated.hpp
//     and .cpp, the README's list of client defaults and the engine's typed
//     records of the learners', predictors' and preprocessors' settings (a
//     struct with a member per key, its reading and its writing back:
//     kitespan/KiteSpanRecord, quillan/QuillanRecord, learners/TreeRecord,
//     dravik/DravikRecord, vesko/VeskoRecord, predictors/LinearRecord and
//     XGBoostRecord, engine/preprocessors/CategoryTrimmerRecord,
//     ImputationRecord, MappingRecord and SubstringRecord, each
//     .generated.hpp; EngineWriter.cpp), which the learners' Hyperparameters,
//     the predictors' Hyperparams and the preprocessors derive from, adding
//     only the checks a stored record may fail (the preprocessors' fitted
//     state, the state keys, they read and write themselves); all written by
//     the program kelto-records, and docs/commands.md
//     (scripts/make-command-docs.py, from records.json); a test fails when a
//     committed copy is not current.
//   - the monitor's search space: the keys a search tunes and their ranges
//     (the tune column; monitor/api/hyperopt/Subspaces.generated.hpp, whose
//     setters the tuning routines of monitor/tuning/ call without a range);
//     the search page's list of tuned keys (web/src/pages/Searches.tsx) is
//     kept in step by hand and held to it by a test.
// Declared here but read by hand where a phase of a command needs a key (so
// that a command fails where it always did): the pipeline's own record
// ("Pipeline": "data_model_", "feature_learners_", "tags_", ...;
// engine/pipelines/Definition.cpp) and its data model ("Placeholder":
// "memory_", "horizon_", "relationship_", ...; engine/pipelines/DataModel.cpp
// and PlaceholderMaker.cpp), and the Python client's copies
// (python/kelto/pipeline.py, datamodel.py), which a test holds to the
// tables; the monitor's records of them are written from the tables
// (monitor/api/commands/Pipeline.generated.hpp, PipelineWriter.cpp). Not
// declared here at all: the hyperparameter searches (engine/hyperparam/,
// monitor/api/hyperopt/, python/kelto/hyperopt.py) and the commands that take
// no record of a part (their keys are read by their handlers in
// engine/handlers/).

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace records {

/// The JSON type a key must hold.
enum class KeyKind {
  boolean,
  integer,  ///< a whole number (a double with an integral value too)
  number,
  string,
  strings,   ///< an array of strings
  numbers,   ///< an array of numbers
  booleans,  ///< an array of booleans
  object,    ///< an object; `nested_` names the table it is checked against
  objects,   ///< an array of objects
  any        ///< whatever the record's own reader accepts
};

/// One key of a record.
struct KeyRule {
  std::string_view name_;
  KeyKind kind_;
  bool required_;
  /// The record's default as JSON text: what the monitor's records and the
  /// clients start from, and what the engine's reader takes when an
  /// optional key is missing (unless `absent_` says otherwise). Empty where
  /// the key has no value by default (`absent_` then says what happens).
  std::string_view default_ = "";
  /// What the engine's reader does when an optional key is missing, where
  /// that is not `default_`: JSON text of the value it takes, or words
  /// ("the library's", "none", ...). Stored records rely on it.
  std::string_view absent_ = "";
  double min_ = -std::numeric_limits<double>::infinity();
  /// Values above it are refused when a record is defined: beyond it a fit
  /// runs for hours and learns nothing the data can give.
  double max_ = std::numeric_limits<double>::infinity();
  /// A thread count: values above `max_threads()` are lowered to it.
  bool threads_ = false;
  /// Kept by the engine in saved records, never set by a client: neither
  /// documented nor reported as unknown.
  bool state_ = false;
  /// Whether a fitted part's fingerprint holds the key. False only for a
  /// key that changes how a fit runs, never what it gives (whether it runs
  /// on several threads): a part fitted with another value is reused. The
  /// preprocessors' fingerprints are written from it (`write_fingerprint`
  /// of their typed records); those of the learners and predictors hold
  /// their whole checked record, every key of it.
  bool fingerprint_ = true;
  /// For objects: the record type whose table the object is checked against.
  std::string_view nested_ = "";
  /// The values a string (or each element of an array of strings) may take;
  /// empty when any value goes. The engine's own readers refuse others when
  /// they build the learner; the clients refuse them before sending.
  std::vector<std::string> choices_ = {};
  /// One line on what the key does.
  std::string_view description_ = "";
  /// The Python client's default as JSON text, where it differs from
  /// `default_`.
  std::string_view client_default_ = "";
  /// The key's row on the monitor's pipeline page: its place among the
  /// record's rows (1 first, after the row of "type_"); 0 leaves it off.
  int page_row_ = 0;
  /// The range that the monitor's search tries for the key (its tuning
  /// routine and, unless a caller gives another, a subspace's setter);
  /// both NaN for a key the search does not tune.
  double tune_min_ = std::numeric_limits<double>::quiet_NaN();
  double tune_max_ = std::numeric_limits<double>::quiet_NaN();
  /// Whether the monitor's search tunes the key.
  bool tuned() const { return tune_min_ == tune_min_; }
  /// The row's name, where it is not the key without its last "_".
  std::string_view page_name_ = "";
  /// The C++ type of the member of the engine's typed record, where it is
  /// not the one its kind and bounds give (engine_type()).
  std::string_view cpp_ = "";
  /// The C++ type the engine's reader reads the value as, where it is not
  /// the member's (the member then takes it by a cast).
  std::string_view read_as_ = "";
  /// The C++ type the engine writes the value back as, where it is not the
  /// member's.
  std::string_view write_as_ = "";
};

/// The keys of one record type.
struct RecordRules {
  /// The "type_" of a pipeline element or the name of a command.
  std::string_view type_;
  /// "feature learner", "predictor", "preprocessor", "pipeline", "data
  /// model", "command" or "request".
  std::string_view kind_;
  std::vector<KeyRule> keys_;
  /// One line on what the record builds.
  std::string_view description_ = "";
};

/// Every table, feature learners first, then predictors, preprocessors, the
/// pipeline and its data model, and commands.
const std::vector<RecordRules>& record_rules();

/// The table of a type, or nullptr when there is none.
const RecordRules* find_rules(std::string_view _type);

/// The highest thread count a record may ask for: a few times the hardware
/// threads (more only costs memory and start-up time; far more fails to
/// start threads or crashes the thread libraries).
std::size_t max_threads();

/// Whether a record is being defined by a client, or read back from a
/// store (a saved pipeline, a project's start-up replay).
enum class Origin {
  /// Every rule holds, bounds included.
  defined,
  /// Bounds that a later version set do not apply: a record that was valid
  /// when it was saved loads as it was saved. Kinds and required keys still
  /// do, since the readers need them.
  stored
};

/// What check_record makes of a record.
struct CheckedRecord {
  /// The record with every thread count lowered to max_threads().
  Poco::JSON::Object record_;
  /// One line per record that holds keys its table does not know, such as
  /// "KiteSpan: unknown key 'num_feature_' ignored."
  std::vector<std::string> warnings_;
};

/// Checks _record against _rules: fails with one message that names the
/// type and lists every missing key, every key of the wrong type and every
/// value out of bounds, such as "KiteSpan: missing keys 'delta_t_',
/// 'max_lag_'; 'num_features_' must be an integer."
CheckedRecord check_record(const RecordRules& _rules,
                           const Poco::JSON::Object& _record,
                           Origin _origin = Origin::defined);

/// check_record with the table of _type; a record without a table is
/// returned as it is.
CheckedRecord check_record(std::string_view _type,
                           const Poco::JSON::Object& _record,
                           Origin _origin = Origin::defined);

/// The name of a kind for messages: "an integer", "a string", ...
std::string describe(KeyKind _kind);

/// The name of a kind in records.json: "boolean", "integer", ...
std::string kind_name(KeyKind _kind);

// ---------------------------------------------------------------------------
// What is written from the tables.

/// python/kelto/records.json: every table with its keys (state keys left
/// out), as the Python client and scripts/make-command-docs.py read it.
std::string records_json();

/// src/monitor/api/RecordDefaults.hpp: the defaults of the learner and
/// predictor records as C++ constants, which the monitor's records take.
std::string monitor_defaults_header();

/// src/monitor/api/Records.generated.hpp: the monitor's records of the
/// learners, predictors and preprocessors (a struct per record, a member
/// per key of the type its kind gives, at the table's default), their
/// JSON and their rows of the pipeline page. Records whose keys are alike
/// share one struct.
std::string monitor_records_header();

/// src/monitor/api/Records.generated.cpp: what the header declares.
std::string monitor_records_source();

/// src/monitor/api/commands/Pipeline.generated.hpp: the monitor's records of
/// a pipeline and of its data model (the tables "Pipeline" and
/// "Placeholder"), a member per key, and their JSON (PipelineWriter.cpp).
std::string monitor_pipeline_header();

/// src/monitor/api/commands/Pipeline.generated.cpp: their JSON.
std::string monitor_pipeline_source();

/// src/monitor/api/hyperopt/Subspaces.generated.hpp: the subspaces of the
/// monitor's search, a setter per key that the tables' tune column names
/// over its range, and the lists of the keys tuned (SearchWriter.cpp).
std::string monitor_subspaces_header();

/// The README's table of the Python client's defaults that differ from the
/// records' (markdown lines, without the markers around them).
std::string client_defaults_markdown();

// ---------------------------------------------------------------------------
// What the writers share.

/// The table of a type; a writer names only tables that exist, so one that
/// is missing is a fault of the writer (std::logic_error).
const RecordRules& table_of(std::string_view _type);

/// The lines of a comment of _text, each begun with _lead and below 80
/// characters.
std::string comment(std::string_view _text, const std::string& _lead);

/// The C++ type of a key's member in the engine's typed records: `cpp_`
/// when set, else from the kind and bounds (an integer within 32 bits
/// signed is std::int32_t, within 32 bits unsigned std::uint32_t, one that
/// is never negative size_t, any other std::int64_t).
std::string engine_type(const KeyRule& _rule);

/// One header of typed records written from the tables.
struct EngineHeader {
  /// The path below the source root, such as
  /// "src/kitespan/KiteSpanRecord.generated.hpp".
  std::string path_;
  /// What kelto-records writes there.
  std::string text_;
};

/// The engine's typed records of the settings of the feature learners,
/// predictors and preprocessors: per record a struct with a member per key,
/// its reading from a checked record and its writing back to JSON
/// (EngineWriter.cpp).
std::vector<EngineHeader> engine_headers();

}  // namespace records

#endif  // RECORDS_RECORDS_HPP_
