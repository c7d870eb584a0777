// The thirteen aggregations Quillan fits: one row each of what the learner
// needs; their names come from the aggregation table.
#ifndef QUILLAN_AGGREGATIONS_KINDTABLE_HPP_
#define QUILLAN_AGGREGATIONS_KINDTABLE_HPP_

#include <array>
#include <stdexcept>
#include <string>

#include "schema/enums/Aggregation.hpp"
#include "schema/enums/AggregationTable.hpp"
#include "schema/enums/Parser.hpp"

namespace quillan {
namespace aggregations {

using Kind = schema::enums::Aggregation;

/// The state that a kind's per-match steps keep besides yhat, and so what
/// commit and revert copy: running sums (AVG, COUNT, SUM), sums of powers of
/// values shifted by a per-row reference (VAR, STDDEV, SKEW), a current
/// match in the ordered list of matches (MIN, MAX, MEDIAN, FIRST, LAST) or
/// nothing but the flags (the distinct counts).
enum class Shape : int { sums = 0, moments = 1, ordered = 2, distinct = 3 };

/// What the learner needs to know of one aggregation. The name is the text
/// that settings and saved trees carry (the aggregation table's); the
/// exported SQL spells the kind through the dialect, which takes the
/// enumeration.
struct KindInfo {
  Kind kind;
  const char* name;
  Shape shape;
  /// Aggregates a column (COUNT counts the matches and takes none).
  bool takes_column;
  /// Reads the matches in the order of a key (order_matches).
  bool ordered;
  /// The key of the ordered list is the peripheral time stamp (FIRST and
  /// LAST), which the peripheral table must then have.
  bool by_time;
  /// Also counts the categories of a categorical column. The other kinds
  /// would aggregate category codes, which mean nothing in the exported
  /// SQL, where the column holds the categories' names.
  bool counts_categories;
  /// Aggregates the differences of same-unit pairs.
  bool takes_pairs;
};

/// A row: the kind, its name from the aggregation table, and the needs.
constexpr KindInfo row(const Kind _kind, const Shape _shape,
                       const bool _takes_column, const bool _ordered,
                       const bool _by_time, const bool _counts_categories,
                       const bool _takes_pairs) {
  return {_kind,
          schema::enums::describe(_kind).name,
          _shape,
          _takes_column,
          _ordered,
          _by_time,
          _counts_categories,
          _takes_pairs};
}

/// In the order that settings are checked against (alphabetical).
inline constexpr std::array<KindInfo, 13> kKinds = {{
    // kind, shape, column, ordered, time, categories, pairs
    row(Kind::avg, Shape::sums, true, false, false, false, true),
    row(Kind::count, Shape::sums, false, false, false, false, false),
    row(Kind::count_distinct, Shape::distinct, true, true, false, true, false),
    row(Kind::count_minus_count_distinct, Shape::distinct, true, true, false,
        true, false),
    row(Kind::first, Shape::ordered, true, true, true, false, true),
    row(Kind::last, Shape::ordered, true, true, true, false, true),
    row(Kind::max, Shape::ordered, true, true, false, false, true),
    row(Kind::median, Shape::ordered, true, true, false, false, true),
    row(Kind::min, Shape::ordered, true, true, false, false, true),
    row(Kind::skew, Shape::moments, true, false, false, false, true),
    row(Kind::stddev, Shape::moments, true, false, false, false, true),
    row(Kind::sum, Shape::sums, true, false, false, false, true),
    row(Kind::var, Shape::moments, true, false, false, false, true),
}};

/// The row of a name, or nullptr for a name the learner does not fit.
inline const KindInfo* find_kind(const std::string& _name) {
  for (const auto& k : kKinds) {
    if (_name == k.name) {
      return &k;
    }
  }
  return nullptr;
}

/// The row of a kind, or nullptr for a kind the learner does not fit.
constexpr const KindInfo* lookup(const Kind _kind) {
  for (const auto& k : kKinds) {
    if (k.kind == _kind) {
      return &k;
    }
  }
  return nullptr;
}

/// The row of a kind the learner fits; any other kind is an error.
inline const KindInfo& info(const Kind _kind) {
  if (const auto* k = lookup(_kind)) {
    return *k;
  }
  throw std::runtime_error(
      "Aggregation of type '" +
      std::string(schema::enums::Parser<Kind>::to_str(_kind)) + "' not known!");
}

/// The kind of a name read from settings or a saved tree.
inline Kind parse_kind(const std::string& _name) {
  if (const auto* k = find_kind(_name)) {
    return k->kind;
  }
  throw std::runtime_error("Aggregation of type '" + _name + "' not known!");
}

inline std::string name_of(const Kind _kind) { return info(_kind).name; }

inline bool is_kind(const std::string& _name) {
  return find_kind(_name) != nullptr;
}
inline bool is_ordered_kind(const Kind _kind) { return info(_kind).ordered; }
inline bool is_time_kind(const Kind _kind) { return info(_kind).by_time; }
inline bool counts_categories(const Kind _kind) {
  return info(_kind).counts_categories;
}

// The same questions of a name; a name the learner does not fit is no kind.
inline bool is_ordered_kind(const std::string& _name) {
  const auto* k = find_kind(_name);
  return k && k->ordered;
}
inline bool is_time_kind(const std::string& _name) {
  const auto* k = find_kind(_name);
  return k && k->by_time;
}
inline bool counts_categories(const std::string& _name) {
  const auto* k = find_kind(_name);
  return k && k->counts_categories;
}

}  // namespace aggregations
}  // namespace quillan

#endif  // QUILLAN_AGGREGATIONS_KINDTABLE_HPP_
