// The vocabulary of the optimisation: search spaces of named dimensions, points
// with one named sample per dimension and evaluated points.

#include "monitor/hyperopt/Space.hpp"

#include <Poco/Dynamic/Var.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <strings.h>

#include "monitor/hyperopt/Error.hpp"

namespace monitor::hyperopt::space {

namespace {

// JSON has no text for NaN and the infinities: they are written as null,
// and null reads back as NaN, so that a missing number is never taken for 0.
void add_number(Poco::JSON::Object& _obj, const std::string& _key,
                double _value) {
  if (std::isfinite(_value)) {
    _obj.set(_key, _value);
  } else {
    _obj.set(_key, Poco::Dynamic::Var());
  }
}

// The member under `_key`, matched exactly first and then without regard to
// letter case; empty when there is none.
std::optional<Poco::Dynamic::Var> find(const Poco::JSON::Object& _obj,
                                       const std::string& _key) {
  if (_obj.has(_key)) {
    // Var can be built from almost any type, so in_place constructs it directly inside the
    // optional and leaves no choice between competing conversions.
    return std::optional<Poco::Dynamic::Var>(std::in_place, _obj.get(_key));
  }
  for (auto it = _obj.begin(); it != _obj.end(); ++it) {
    // Reached only without an exact match; if several keys differ only in case, the first one in
    // the object's order wins.
    if (strcasecmp(it->first.c_str(), _key.c_str()) == 0) {
      return std::optional<Poco::Dynamic::Var>(std::in_place, it->second);
    }
  }
  return std::nullopt;
}

// Being noreturn lets read_array end in this call without a return value.
[[noreturn]] void wrong_type(const std::string& _key,
                             const std::string& _expected) {
  throw Error("The JSON value of '" + _key + "' is not " + _expected + ".");
}

// Missing keys leave the zero value.
std::string read_string(const Poco::JSON::Object& _obj,
                        const std::string& _key) {
  const auto v = find(_obj, _key);
  if (!v || v->isEmpty()) {
    return "";
  }
  if (!v->isString()) {
    wrong_type(_key, "a string");
  }
  return v->extract<std::string>();
}

// Missing and null differ here: a missing key gives 0, a null gives NaN, which undoes what
// add_number writes for non-finite values. Infinities therefore come back as NaN.
double read_number(const Poco::JSON::Object& _obj, const std::string& _key) {
  const auto v = find(_obj, _key);
  if (!v) {
    return 0.0;
  }
  if (v->isEmpty()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Poco counts booleans as numeric, so they are excluded separately; otherwise true would be read
  // as 1.
  if (!v->isNumeric() || v->isBoolean()) {
    wrong_type(_key, "a number");
  }
  return v->convert<double>();
}

Poco::JSON::Array::Ptr read_array(const Poco::JSON::Object& _obj,
                                  const std::string& _key) {
  const auto v = find(_obj, _key);
  if (!v || v->isEmpty()) {
    return nullptr;
  }
  // A Var may hold an array through a shared pointer or by value. The pointer is shared as it is;
  // a value is copied to the heap, where the returned pointer owns it. A null result means that
  // the key is missing or null.
  if (v->type() == typeid(Poco::JSON::Array::Ptr)) {
    return v->extract<Poco::JSON::Array::Ptr>();
  }
  if (v->type() == typeid(Poco::JSON::Array)) {
    return new Poco::JSON::Array(v->extract<Poco::JSON::Array>());
  }
  wrong_type(_key, "an array");
}

// Accepts the same two forms as read_array, but a null is an error here, because a list entry has
// to be an object.
Poco::JSON::Object::Ptr as_object(const Poco::Dynamic::Var& _v,
                                  const std::string& _what) {
  if (_v.type() == typeid(Poco::JSON::Object::Ptr)) {
    return _v.extract<Poco::JSON::Object::Ptr>();
  }
  if (_v.type() == typeid(Poco::JSON::Object)) {
    return new Poco::JSON::Object(_v.extract<Poco::JSON::Object>());
  }
  throw Error("The JSON value of '" + _what + "' is not an object.");
}

Poco::JSON::Object::Ptr new_object() {
  // Without this option Poco sorts the keys by name; with it they are written in the order of the
  // set calls.
  return new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
}

// The shortest round-trip digits of a finite double in the given format.
std::string shortest(double _value, std::chars_format _format) {
  // The shortest scientific form of a double takes at most 24 characters, and format_number asks
  // for the fixed form only for small exponents, so 64 are enough and the result code needs no
  // check.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof(buf), _value, _format);
  return std::string(buf, res.ptr);
}

}  // namespace

double round_half_away(double _value) {
  // std::round rounds halves away from zero, keeps the sign of zero and
  // leaves values beyond 2^52 (already integers), NaN and infinities alone.
  return std::round(_value);
}

// Picks the notation by the decimal exponent of the shortest digits: 123456 has exponent 5 and
// stays "123456", 1000000 has 6 and becomes "1e+06", 0.0001 stays fixed and 0.00001 becomes
// "1e-05".
std::string format_number(double _value) {
  if (std::isnan(_value)) {
    return "NaN";
  }
  if (std::isinf(_value)) {
    return _value > 0 ? "+Inf" : "-Inf";
  }
  const auto sci = shortest(_value, std::chars_format::scientific);
  const auto e = sci.find('e');
  const int exponent = std::stoi(sci.substr(e + 1));
  if (exponent < -4 || exponent > 5) {
    // to_chars writes at least two exponent digits with a sign.
    return sci;
  }
  return shortest(_value, std::chars_format::fixed);
}

std::string Sample::to_string() const {
  if (kind_ == kNumeric) {
    return " name: " + name_ + ", value: " + format_number(value_) +
           ", kind: numerical\n";
  }
  if (kind_ == kDiscrete) {
    // Rounds only the printed text, so 2.5 shows as 3; value_ itself and its JSON keep the
    // fraction.
    return " name: " + name_ +
           ", value: " + format_number(round_half_away(value_)) +
           ", kind: discrete\n";
  }
  if (kind_ == kCategorical) {
    return " name: " + name_ + ", level: " + level_ + ", kind: categorical\n";
  }
  // An unknown or empty kind prints as nothing, without even a line end.
  return "";
}

Poco::JSON::Object::Ptr Sample::to_json() const {
  auto obj = new_object();
  obj->set("name", name_);
  add_number(*obj, "value", value_);
  obj->set("level", level_);
  obj->set("kind", kind_);
  return obj;
}

// The kind isn't checked against the known ones: any string is taken over, and a missing one stays
// empty.
Sample Sample::from_json(const Poco::JSON::Object& _obj) {
  Sample s;
  s.name_ = read_string(_obj, "name");
  s.value_ = read_number(_obj, "value");
  s.level_ = read_string(_obj, "level");
  s.kind_ = read_string(_obj, "kind");
  return s;
}

// Line ends come from the samples themselves, so a point of one numeric sample reads "Point:", a
// tab, "Dim. 0: " and then the sample's line.
std::string to_string(const Point& _point) {
  std::string text = _point.empty() ? "Empty Point" : "Point:";
  for (std::size_t i = 0; i < _point.size(); ++i) {
    text += "\tDim. " + std::to_string(i) + ": " + _point[i].to_string();
  }
  return text;
}

Poco::JSON::Array::Ptr to_json(const Point& _point) {
  Poco::JSON::Array::Ptr arr(new Poco::JSON::Array());
  for (const auto& s : _point) {
    arr->add(s.to_json());
  }
  return arr;
}

Point point_from_json(const Poco::JSON::Array& _arr) {
  Point point;
  point.reserve(_arr.size());
  for (std::size_t i = 0; i < _arr.size(); ++i) {
    // An entry that isn't an object throws, so a point is read whole or not at all.
    point.push_back(Sample::from_json(
        *as_object(_arr.get(static_cast<unsigned int>(i)), "point")));
  }
  return point;
}

std::string Evaluation::to_string() const {
  // GaussianProcess::to_string searches for exactly this opening to remove it; change both
  // together.
  std::string text = "Evaluation:\n\t";
  for (const char c : space::to_string(point_)) {
    text += c;
    // The tab after every newline indents the samples and also the score that follows the last
    // one.
    if (c == '\n') {
      text += '\t';
    }
  }
  return text + "Score:\t" + format_number(score_);
}

Poco::JSON::Object::Ptr Evaluation::to_json() const {
  auto obj = new_object();
  obj->set("point", space::to_json(point_));
  add_number(*obj, "score", score_);
  return obj;
}

Evaluation Evaluation::from_json(const Poco::JSON::Object& _obj) {
  Evaluation e;
  // A missing or null point leaves the evaluation with an empty point, while a value of another
  // type throws.
  if (const auto arr = read_array(_obj, "point")) {
    e.point_ = point_from_json(*arr);
  }
  e.score_ = read_number(_obj, "score");
  return e;
}

Poco::JSON::Object::Ptr Dimension::to_json() const {
  auto obj = new_object();
  obj->set("name", name_);
  add_number(*obj, "min", min_);
  add_number(*obj, "max", max_);
  // The list is written even when there are no levels, as an empty array under the singular key
  // "level", the key from_json reads.
  Poco::JSON::Array::Ptr levels(new Poco::JSON::Array());
  for (const auto& l : levels_) {
    levels->add(l);
  }
  obj->set("level", levels);
  obj->set("kind", kind_);
  return obj;
}

// Only the types are checked, not that min lies below max or that the levels fit the kind. A
// missing bound becomes 0 and a null bound NaN.
Dimension Dimension::from_json(const Poco::JSON::Object& _obj) {
  Dimension d;
  d.name_ = read_string(_obj, "name");
  d.min_ = read_number(_obj, "min");
  d.max_ = read_number(_obj, "max");
  if (const auto arr = read_array(_obj, "level")) {
    for (std::size_t i = 0; i < arr->size(); ++i) {
      const auto v = arr->get(static_cast<unsigned int>(i));
      if (!v.isString()) {
        wrong_type("level", "a list of strings");
      }
      d.levels_.push_back(v.extract<std::string>());
    }
  }
  d.kind_ = read_string(_obj, "kind");
  return d;
}

}  // namespace monitor::hyperopt::space
