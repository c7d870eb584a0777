#ifndef JSONUTILS_RECORDS_HPP_
#define JSONUTILS_RECORDS_HPP_

// The keys of every record a client sends to build something: the feature
// learners, predictors and preprocessors of a pipeline (chosen by "type_")
// and the commands that read data or export SQL. One table per record says
// which keys it knows, their JSON types, whether they are required, their
// bounds and which of them are thread counts. The table is checked before a
// record's own constructor reads it, so that a client learns every fault of
// a record at once, and the command reference (docs/commands.md) is written
// from it by scripts/make-command-docs.py.

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace jsonutils {

/// The JSON type a key must hold.
enum class KeyKind {
  boolean,
  integer,  ///< a whole number (a double with an integral value too)
  number,
  string,
  strings,  ///< an array of strings
  numbers,  ///< an array of numbers
  object,   ///< an object; `nested_` names the table it is checked against
  objects,  ///< an array of objects
  any       ///< whatever the record's own reader accepts
};

/// One key of a record.
struct KeyRule {
  std::string_view name_;
  KeyKind kind_;
  bool required_;
  /// The value the reader takes when the key is missing, as JSON text
  /// (empty for required keys).
  std::string_view default_ = "";
  double min_ = -std::numeric_limits<double>::infinity();
  /// Values above it are refused: beyond it a fit runs for hours and learns
  /// nothing the data can give.
  double max_ = std::numeric_limits<double>::infinity();
  /// A thread count: values above `max_threads()` are lowered to it.
  bool threads_ = false;
  /// Kept by the engine in saved records, never set by a client: neither
  /// documented nor reported as unknown.
  bool state_ = false;
  /// For objects: the record type whose table the object is checked against.
  std::string_view nested_ = "";
};

/// The keys of one record type.
struct RecordRules {
  /// The "type_" of a pipeline element or the name of a command.
  std::string_view type_;
  /// "feature learner", "predictor", "preprocessor" or "command".
  std::string_view kind_;
  std::vector<KeyRule> keys_;
};

/// Every table, feature learners first, then predictors, preprocessors and
/// commands.
const std::vector<RecordRules>& record_rules();

/// The table of a type, or nullptr when there is none.
const RecordRules* find_rules(std::string_view _type);

/// The highest thread count a record may ask for: a few times the hardware
/// threads (more only costs memory and start-up time; far more fails to
/// start threads or crashes the thread libraries).
std::size_t max_threads();

/// What check_record makes of a record.
struct CheckedRecord {
  /// The record with every thread count lowered to max_threads().
  Poco::JSON::Object record_;
  /// One line per key the table does not know.
  std::vector<std::string> warnings_;
};

/// Checks _record against _rules: fails with one message that names the
/// type and lists every missing key, every key of the wrong type and every
/// value out of bounds, such as "KiteSpan: missing keys 'delta_t_',
/// 'max_lag_'; 'num_features_' must be an integer."
CheckedRecord check_record(const RecordRules& _rules,
                           const Poco::JSON::Object& _record);

/// check_record with the table of _type; a record without a table is
/// returned as it is.
CheckedRecord check_record(std::string_view _type,
                           const Poco::JSON::Object& _record);

/// The name of a kind for messages: "an integer", "a string", ...
std::string describe(KeyKind _kind);

}  // namespace jsonutils

#endif  // JSONUTILS_RECORDS_HPP_
