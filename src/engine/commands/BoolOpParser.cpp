// Turns JSON expression trees of boolean columns (comparisons, logical
// operators, tests, constants, subselections) into lazy column views.

#include "engine/commands/BoolOpParser.hpp"

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/commands/CatOpParser.hpp"
#include "engine/commands/NumOpParser.hpp"
#include "jsonutils/JSON.hpp"
#include "schema/StringReplacer.hpp"

namespace engine {
namespace commands {

using containers::ColumnView;

// ----------------------------------------------------------------------------

ColumnView<bool> BoolOpParser::parse(const Poco::JSON::Object& _col) const {
  const auto type = jsonutils::JSON::get_value<std::string>(_col, "type_");

  const auto op = jsonutils::JSON::get_value<std::string>(_col, "operator_");

  // Constants are handled before the type check, so a "const" node passes whatever its type_ says.
  if (op == "const") {
    return ColumnView<bool>::from_value(
        jsonutils::JSON::get_value<bool>(_col, "value_"));
  }

  // Only the view type is accepted here. Operands of logical operators, of "not" and of
  // subselections come back through this method, so the check holds at each level of a nested
  // tree.
  if (type != "BooleanColumnView") {
    throw std::runtime_error("Column of type '" + type +
                             "' not recognized for boolean columns.");
  }

  // This has to precede the operand2_ test: a subselection node that carries an operand2_ would
  // otherwise reach binary_operation, which throws on that operator.
  if (op == "subselection") {
    return subselection(_col);
  }

  // The presence of operand2_ alone decides between binary and unary; the operator name is checked
  // only afterwards, in the method chosen.
  if (_col.has("operand2_")) {
    return binary_operation(_col);
  }

  return unary_operation(_col);
}

// ----------------------------------------------------------------------------

ColumnView<bool> BoolOpParser::binary_operation(
    const Poco::JSON::Object& _col) const {
  const auto op = jsonutils::JSON::get_value<std::string>(_col, "operator_");

  const auto obj1 = jsonutils::JSON::get_object(_col, "operand1_");
  const auto obj2 = jsonutils::JSON::get_object(_col, "operand2_");

  const auto type1 = jsonutils::JSON::get_value<std::string>(*obj1, "type_");
  const auto type2 = jsonutils::JSON::get_value<std::string>(*obj2, "type_");

  // Dropping "View" lets a stored column meet a computed one: "FloatColumn" and "FloatColumnView"
  // both reduce to "FloatColumn", while "FloatColumn" against "StringColumn" throws. Constants go
  // through this check too, so their type_ matters here even though parse ignores it.
  if (schema::StringReplacer::replace_all(type1, "View", "") !=
      schema::StringReplacer::replace_all(type2, "View", "")) {
    throw std::runtime_error(
        "You are trying to compare two different column types: " + type1 +
        " vs. " + type2 + ".");
  }

  // Testing type1 is enough, since the check above has made both types agree apart from "View".
  const bool is_boolean = type1 == "BooleanColumnView";
  const bool is_string = type1 == "StringColumn" || type1 == "StringColumnView";
  const bool is_float = type1 == "FloatColumn" || type1 == "FloatColumnView";

  // Operands are parsed only when one of these three lambdas is called, so the operator branch
  // picks the parser, and an unknown operator throws without parsing either operand.
  const auto num = [this, &obj1, &obj2]() {
    const NumOpParser parser(categories_, join_keys_encoding_, data_frames_);
    const auto a = parser.parse(*obj1);
    const auto b = parser.parse(*obj2);
    return std::make_pair(a, b);
  };

  const auto cat = [this, &obj1, &obj2]() {
    const CatOpParser parser(categories_, join_keys_encoding_, data_frames_);
    const auto a = parser.parse(*obj1);
    const auto b = parser.parse(*obj2);
    return std::make_pair(a, b);
  };

  // Recursing into parse is what allows nesting, such as an "and" whose operands are themselves
  // comparisons.
  const auto boolean = [this, &obj1, &obj2]() {
    const auto a = parse(*obj1);
    const auto b = parse(*obj2);
    return std::make_pair(a, b);
  };

  if (op == "and") {
    const auto [a, b] = boolean();
    return ColumnView<bool>::from_bin_op(a, b, std::logical_and<bool>());
  }

  // Order matters: the second operand is searched for within the first, so "abc" contains "b" but
  // "b" does not contain "abc".
  if (op == "contains") {
    const auto [a, b] = cat();
    return ColumnView<bool>::from_bin_op(
        a, b, [](const strings::String& _a, const strings::String& _b) {
          if (_a.is_null() || _b.is_null()) {
            return false;
          }
          // An empty text that is not null is found at position 0, so every non-null text contains
          // it.
          return _a.view().find(_b.view()) != std::string_view::npos;
        });
  }

  if (op == "equal_to" && is_boolean) {
    const auto [a, b] = boolean();
    return ColumnView<bool>::from_bin_op(a, b, std::equal_to<bool>());
  }

  // Texts compare as SQL's = and <> do: a missing value (the null code of a
  // category or join key, the null string of a text) is neither equal nor
  // unequal to any text, another missing value included, so a filter keeps
  // none of its rows. strings::String's own == reads a null as the empty
  // text, which is right for ordering and hashing but not for a filter.
  if (op == "equal_to" && is_string) {
    const auto [a, b] = cat();
    return ColumnView<bool>::from_bin_op(
        a, b, [](const strings::String& _a, const strings::String& _b) {
          return !_a.is_null() && !_b.is_null() && _a.view() == _b.view();
        });
  }

  // The comparison is exact, without tolerance: 0.1 + 0.2 does not equal 0.3. NaN equals nothing,
  // not even another NaN.
  if (op == "equal_to" && is_float) {
    const auto [a, b] = num();
    return ColumnView<bool>::from_bin_op(a, b, std::equal_to<double>());
  }

  // The four ordering operators always read their operands as numbers and yield false if either
  // side is NaN. Negating "less" is therefore not the same as "greater_equal": for NaN against 1
  // the first gives true, the second false.
  if (op == "greater") {
    const auto [a, b] = num();
    return ColumnView<bool>::from_bin_op(a, b, std::greater<double>());
  }

  if (op == "greater_equal") {
    const auto [a, b] = num();
    return ColumnView<bool>::from_bin_op(a, b, std::greater_equal<double>());
  }

  if (op == "less") {
    const auto [a, b] = num();
    return ColumnView<bool>::from_bin_op(a, b, std::less<double>());
  }

  if (op == "less_equal") {
    const auto [a, b] = num();
    return ColumnView<bool>::from_bin_op(a, b, std::less_equal<double>());
  }

  if (op == "not_equal_to" && is_boolean) {
    const auto [a, b] = boolean();
    return ColumnView<bool>::from_bin_op(a, b, std::not_equal_to<bool>());
  }

  // This is not the negation of equal_to: for a null against "a" both give false, whereas a "not"
  // around equal_to gives true.
  if (op == "not_equal_to" && is_string) {
    const auto [a, b] = cat();
    return ColumnView<bool>::from_bin_op(
        a, b, [](const strings::String& _a, const strings::String& _b) {
          return !_a.is_null() && !_b.is_null() && _a.view() != _b.view();
        });
  }

  // Unlike the text case, a missing number passes: NaN is unequal to everything, itself included.
  if (op == "not_equal_to" && is_float) {
    const auto [a, b] = num();
    return ColumnView<bool>::from_bin_op(a, b, std::not_equal_to<double>());
  }

  if (op == "or") {
    const auto [a, b] = boolean();
    return ColumnView<bool>::from_bin_op(a, b, std::logical_or<bool>());
  }

  // On booleans, exclusive or is the same as inequality: true with true gives false, true with
  // false gives true.
  if (op == "xor") {
    const auto [a, b] = boolean();
    return ColumnView<bool>::from_bin_op(a, b, std::not_equal_to<bool>());
  }

  // Known names end here as well when no branch fits the operand type, such as equal_to on a type
  // outside the three families above.
  throw std::runtime_error("Operator '" + op +
                           "' not recognized for boolean columns.");
}

// ----------------------------------------------------------------------------

ColumnView<bool> BoolOpParser::subselection(
    const Poco::JSON::Object& _col) const {
  // The operand goes through parse, so it must itself be a boolean expression.
  return subselection_of(
      _col, parse(*jsonutils::JSON::get_object(_col, "operand1_")));
}

// ----------------------------------------------------------------------------

ColumnView<bool> BoolOpParser::unary_operation(
    const Poco::JSON::Object& _col) const {
  const auto op = jsonutils::JSON::get_value<std::string>(_col, "operator_");

  // True for both positive and negative infinity, false for NaN.
  if (op == "is_inf") {
    const auto operand =
        parse_float(*jsonutils::JSON::get_object(_col, "operand1_"));
    return ColumnView<bool>::from_un_op(
        operand, [](const double _x) { return std::isinf(_x); });
  }

  // NaN needs its own test because equal_to is false whenever an operand is NaN.
  if (op == "is_nan") {
    const auto operand =
        parse_float(*jsonutils::JSON::get_object(_col, "operand1_"));
    return ColumnView<bool>::from_un_op(
        operand, [](const double _x) { return std::isnan(_x); });
  }

  if (op == "is_null") {
    const auto operand =
        parse_string(*jsonutils::JSON::get_object(_col, "operand1_"));
    return ColumnView<bool>::from_un_op(
        operand, [](const strings::String& _s) { return _s.is_null(); });
  }

  if (op == "not") {
    const auto operand = parse(*jsonutils::JSON::get_object(_col, "operand1_"));
    return ColumnView<bool>::from_un_op(operand, std::logical_not<bool>());
  }

  // A binary operator without operand2_, such as "and" with one operand, also ends here.
  throw std::runtime_error("Operator '" + op +
                           "' not recognized for boolen columns.");
}

// ----------------------------------------------------------------------------

}  // namespace commands
}  // namespace engine
