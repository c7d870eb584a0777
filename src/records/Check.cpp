// The checks of a record against its table: every missing key, every key
// of the wrong type and every value out of bounds, in one message.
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

namespace records {
namespace {

// ---------------------------------------------------------------------------

/// What a JSON value is.
enum class Found { null, boolean, integer, number, string, array, object };

// Sorts a value by the type it is held as, without converting it, so the string "3" is a string
// and not an integer. Null is tested first and booleans before the numbers, so that true never
// passes for a number. Whatever matches none of the tests counts as a number.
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

// Accepts a floating-point value without a fraction: 3.0 is whole, 3.5 is not. Infinity and NaN
// are refused, and so are strings and booleans, which are never converted.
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

// An empty array passes for every element kind, as does a null array pointer, since the loop then
// has nothing to refuse.
bool every_element(const Poco::Dynamic::Var& _value, const Found _expected) {
  if (classify(_value) != Found::array) {
    return false;
  }
  const auto arr = _value.extract<Poco::JSON::Array::Ptr>();
  for (std::size_t i = 0; arr && i < arr->size(); ++i) {
    const auto found = classify(arr->get(static_cast<unsigned int>(i)));
    // An integer is also a number, so [1, 2.5] passes as numbers. This does not hold the other way
    // round.
    const bool ok = found == _expected ||
                    (_expected == Found::number && found == Found::integer);
    if (!ok) {
      return false;
    }
  }
  return true;
}

// Decides on the kind alone; bounds are left to faults. A single boolean is whatever JSON::to_bool
// can read, while the elements of a boolean array must be held as booleans.
bool has_kind(const KeyKind _kind, const Poco::Dynamic::Var& _value) {
  const auto found = classify(_value);
  switch (_kind) {
    case KeyKind::boolean:
      return jsonutils::JSON::to_bool(_value).has_value();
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
    case KeyKind::booleans:
      return every_element(_value, Found::boolean);
    case KeyKind::object:
      return found == Found::object;
    case KeyKind::objects:
      return every_element(_value, Found::object);
    case KeyKind::any:
      return true;
  }
  // Reached only by a value outside the enumeration, which matches nothing.
  return false;
}

// With 17 significant digits two different doubles never print alike, so a message cannot show a
// value equal to the bound it breaks. The price is that 0.1 prints as 0.10000000000000001, while 1
// stays 1.
std::string number_text(const double _value) {
  std::ostringstream stream;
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
                                const Origin _origin, Poco::JSON::Object* _out,
                                std::vector<std::string>* _warnings) {
  // Only a record of this origin is held to the minimum and maximum. Missing keys, wrong kinds and
  // the limit on threads apply to every origin.
  const bool bounded = _origin == Origin::defined;
  std::vector<std::string> missing;
  std::vector<std::string> parts;

  for (const auto& rule : _rules.keys_) {
    const std::string name(rule.name_);
    if (!_record.has(name)) {
      if (rule.required_) {
        missing.push_back(name);
      }
      continue;
    }
    const auto value = _record.get(name);
    if (!has_kind(rule.kind_, value)) {
      parts.push_back("'" + name + "' must be " + describe(rule.kind_));
      // A value of the wrong kind gets this one message, and the conversions below can rely on the
      // kind.
      continue;
    }
    if (rule.kind_ == KeyKind::integer || rule.kind_ == KeyKind::number) {
      const auto d = value.convert<double>();
      if (std::isnan(d)) {
        // Not a bound the table can judge: the record's own reader does.
      } else if (bounded && d < rule.min_) {
        parts.push_back("'" + name + "' must be at least " +
                        number_text(rule.min_) + ", got " + value.toString());
      } else if (rule.threads_ && d > static_cast<double>(max_threads())) {
        _out->set(name, static_cast<Poco::Int64>(max_threads()));
      } else if (bounded && d > rule.max_) {
        parts.push_back("'" + name + "' must be at most " +
                        number_text(rule.max_) + ", got " + value.toString());
      }
    }
    if (rule.kind_ == KeyKind::object && !rule.nested_.empty()) {
      // A nested type without rules is accepted as it stands.
      const auto* nested = find_rules(rule.nested_);
      if (nested) {
        const auto obj = value.extract<Poco::JSON::Object::Ptr>();
        // The nested object is held by pointer and shared with the caller's record, so thread
        // counts are lowered in a copy, which then replaces it in _out. No warnings are collected
        // for nested records, hence the null pointer.
        Poco::JSON::Object copy = *obj;
        const auto inner = faults(*nested, *obj, _origin, &copy, nullptr);
        if (!inner.empty()) {
          std::string text;
          for (const auto& part : inner) {
            text += (text.empty() ? "" : "; ") + part;
          }
          parts.push_back("in '" + name + "' (a " + std::string(rule.nested_) +
                          " record: " + text + ")");
        } else {
          _out->set(name,
                    Poco::JSON::Object::Ptr(new Poco::JSON::Object(copy)));
        }
      }
    }
  }

  if (!missing.empty()) {
    // Put in front, so that the message starts with the missing keys although they are known only
    // after the loop.
    parts.insert(parts.begin(),
                 (missing.size() == 1 ? "missing key " : "missing keys ") +
                     quoted_list(missing));
  }

  if (_warnings) {
    std::vector<std::string> unknown;
    for (const auto& [key, value] : _record) {
      // These two keys are accepted in every record, whether or not its table lists them.
      if (key == "type_" || key == "name_") {
        continue;
      }
      const bool known =
          std::any_of(_rules.keys_.begin(), _rules.keys_.end(),
                      [&key](const KeyRule& _r) { return _r.name_ == key; });
      if (!known) {
        unknown.push_back(key);
      }
    }
    if (!unknown.empty()) {
      // Unknown keys only cause a warning; they stay in the record.
      _warnings->push_back(
          std::string(_rules.type_) +
          (unknown.size() == 1 ? ": unknown key " : ": unknown keys ") +
          quoted_list(unknown) + " ignored.");
    }
  }

  return parts;
}

}  // namespace

// Returns a pointer into the table that record_rules() provides, or null for a type without rules,
// which callers must test for.
const RecordRules* find_rules(const std::string_view _type) {
  for (const auto& table : record_rules()) {
    if (table.type_ == _type) {
      return &table;
    }
  }
  return nullptr;
}

std::size_t max_threads() {
  // hardware_concurrency may return 0 when the number is not known; it then counts as 1, so the
  // limit is never below 4. With 8 hardware threads it is 32.
  const auto hardware = std::max(1u, std::thread::hardware_concurrency());
  return 4 * static_cast<std::size_t>(hardware);
}

// Works on a copy, so _record itself is not changed. All faults go into one exception, for example
// "T: missing key 'a'; 'b' must be an integer.", and the warnings reach the caller only if there
// are no faults.
CheckedRecord check_record(const RecordRules& _rules,
                           const Poco::JSON::Object& _record,
                           const Origin _origin) {
  CheckedRecord checked{.record_ = _record, .warnings_ = {}};
  const auto parts =
      faults(_rules, _record, _origin, &checked.record_, &checked.warnings_);
  if (!parts.empty()) {
    std::string message = std::string(_rules.type_) + ": ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      message += (i == 0 ? "" : "; ") + parts[i];
    }
    throw std::runtime_error(message + ".");
  }
  return checked;
}

CheckedRecord check_record(const std::string_view _type,
                           const Poco::JSON::Object& _record,
                           const Origin _origin) {
  const auto* rules = find_rules(_type);
  if (!rules) {
    // A type without rules is not an error: the record comes back unchecked and without warnings.
    return CheckedRecord{.record_ = _record, .warnings_ = {}};
  }
  return check_record(*rules, _record, _origin);
}

// The phrases carry their article because faults puts them right after "must be".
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
    case KeyKind::booleans:
      return "an array of booleans";
    case KeyKind::object:
      return "an object";
    case KeyKind::objects:
      return "an array of objects";
    case KeyKind::any:
      return "any JSON value";
  }
  return "a JSON value";
}

// The bare name of the kind, in contrast to the phrases of describe. A value outside the
// enumeration reads as "any".
std::string kind_name(const KeyKind _kind) {
  switch (_kind) {
    case KeyKind::boolean:
      return "boolean";
    case KeyKind::integer:
      return "integer";
    case KeyKind::number:
      return "number";
    case KeyKind::string:
      return "string";
    case KeyKind::strings:
      return "strings";
    case KeyKind::numbers:
      return "numbers";
    case KeyKind::booleans:
      return "booleans";
    case KeyKind::object:
      return "object";
    case KeyKind::objects:
      return "objects";
    case KeyKind::any:
      return "any";
  }
  return "any";
}

}  // namespace records
