#ifndef MONITOR_HYPEROPT_SPACE_HPP_
#define MONITOR_HYPEROPT_SPACE_HPP_

// The vocabulary of the optimisation: search spaces of named dimensions, points
// with one named sample per dimension and evaluated points.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

/// The vocabulary of the optimisation: search spaces of named dimensions,
/// points with one named sample per dimension and evaluated points.
namespace monitor::hyperopt::space {

/// The kinds of dimensions and samples.
inline constexpr const char* kNumeric = "numeric";
inline constexpr const char* kDiscrete = "discrete";
inline constexpr const char* kCategorical = "categorical";

/// One coordinate of a point. `value_` carries numeric and discrete
/// coordinates (discrete ones are rounded before use), `level_` the level of
/// a categorical one.
struct Sample {
  std::string name_;
  double value_ = 0.0;
  std::string level_;
  std::string kind_;

  /// " name: <name>, value: <value>, kind: numerical\n" and the like; empty
  /// for a kind outside the three.
  std::string to_string() const;

  /// {"name", "value", "level", "kind"}, every key present.
  Poco::JSON::Object::Ptr to_json() const;
  static Sample from_json(const Poco::JSON::Object& _obj);
};

/// The samples of a point, in the order in which the point was built.
/// Consumers match samples to dimensions by name.
using Point = std::vector<Sample>;

/// "Point:" (or "Empty Point") and one "\tDim. <i>: <sample>" per sample.
std::string to_string(const Point& _point);

Poco::JSON::Array::Ptr to_json(const Point& _point);
Point point_from_json(const Poco::JSON::Array& _arr);

/// A point and the score that the objective gave it (lower is better).
struct Evaluation {
  Point point_;
  double score_ = 0.0;

  /// "Evaluation:\n\t", the point's text indented, "Score:\t" and the score.
  std::string to_string() const;

  /// {"point": [...], "score": ...}.
  Poco::JSON::Object::Ptr to_json() const;
  static Evaluation from_json(const Poco::JSON::Object& _obj);
};

/// One dimension of a search space: bounds for numeric and discrete
/// dimensions, levels for categorical ones.
struct Dimension {
  std::string name_;
  double min_ = 0.0;
  double max_ = 0.0;
  std::vector<std::string> levels_;
  std::string kind_;

  /// {"name", "min", "max", "level", "kind"}: the levels travel under the
  /// singular key "level".
  Poco::JSON::Object::Ptr to_json() const;
  static Dimension from_json(const Poco::JSON::Object& _obj);
};

/// The dimensions of a search, in order.
using Space = std::vector<Dimension>;

/// The nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3); the
/// sign of zero is kept (-0.4 -> -0). NaN and infinities stay as they are.
double round_half_away(double _value);

/// The general number form: the shortest decimal that reads back to the
/// same double, in plain notation for decimal exponents from -4 to 5 and
/// otherwise as mantissa, "e", sign and at least two exponent digits
/// (1e+06, 2.5e-05). Not-a-number is "NaN", infinities "+Inf" and "-Inf".
std::string format_number(double _value);

}  // namespace monitor::hyperopt::space

#endif  // MONITOR_HYPEROPT_SPACE_HPP_
