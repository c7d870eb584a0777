// Turns JSON expression trees of float columns into lazy column views.

#include "engine/commands/NumOpParser.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/commands/MT19937.hpp"
#include "jsonutils/JSON.hpp"
#include "util/Time.hpp"
#include "schema/SubroleParser.hpp"
#include "util/Parser.hpp"
#include "util/Roles.hpp"

namespace engine {
namespace commands {

namespace roles = util::roles;

using containers::ColumnView;

namespace {

// Builds a lazy view of doubles from a JSON expression tree. parse looks at one node and picks a
// builder; a builder with operands goes back through parse, or through the string and boolean
// parsers of the base class, so the recursion follows the tree down to stored columns, constants,
// row numbers and random numbers. The functions given to the views capture what they need by
// value, since they may run after the builder has returned. Text that cannot be converted becomes
// NaN, which check counts as NULL once the column is computed.
std::string text_of(const strings::String& _s) {
  return _s.is_null() ? std::string("NULL") : std::string(_s.view());
}

}  // namespace

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::parse(const Poco::JSON::Object& _col) const {
  const auto type = jsonutils::JSON::get_value<std::string>(_col, "type_");

  // A stored column is told by its type alone, before "operator_" is read, so its node needs only
  // "name_" and "df_name_" besides the type.
  if (type == "FloatColumn") {
    return get_column(_col);
  }

  const auto op = jsonutils::JSON::get_value<std::string>(_col, "operator_");

  // Constants are accepted ahead of the type test below, so they may stand under a "type_" other
  // than "FloatColumnView".
  if (op == "const") {
    const auto value = jsonutils::JSON::get_value<double>(_col, "value_");
    return ColumnView<double>::from_value(value);
  }

  if (type != "FloatColumnView") {
    throw std::runtime_error("Column of type '" + type +
                             "' not recognized for numerical columns.");
  }

  if (op == "arange") {
    return arange(_col);
  }

  if (op == "with_subroles") {
    return with_subroles(_col);
  }

  if (op == "with_unit") {
    return with_unit(_col);
  }

  // This node has an "operand2_" too, so it must be caught before the next test; binary_operation
  // would refuse it as an unknown operator.
  if (op == "subselection") {
    return subselection(_col);
  }

  // The key decides, not the operator's name: a "minus" without "operand2_" goes to
  // unary_operation and is refused there.
  if (_col.has("operand2_")) {
    return binary_operation(_col);
  }

  return unary_operation(_col);
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::parse_operand(const Poco::JSON::Object& _col,
                                              const std::string& _key) const {
  return parse(*jsonutils::JSON::get_object(_col, _key));
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::arange(const Poco::JSON::Object& _col) const {
  const auto start = jsonutils::JSON::get_value<double>(_col, "start_");
  const auto stop = jsonutils::JSON::get_value<double>(_col, "stop_");
  const auto step = jsonutils::JSON::get_value<double>(_col, "step_");

  if (step == 0.0) {
    throw std::runtime_error("arange: step cannot be zero.");
  }

  // A negative product means that the steps lead away from stop, as with start 0, stop 5 and step
  // -1. Equal ends give 0, pass, and yield an empty view.
  if (step * (stop - start) < 0.0) {
    throw std::runtime_error(
        "arange: stop - start must have the same sign as step.");
  }

  const double quotient = (stop - start) / step;

  // NaN compares false in both tests above and is caught here. The quotient has its own test
  // because finite inputs can overflow it: 1e300 divided by 1e-300 is infinite.
  if (!std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(step) ||
      !std::isfinite(quotient)) {
    throw std::runtime_error("arange: start, stop and step must be finite.");
  }

  // The limit is 2^53. Below it each whole number has an exact double, so neither the cast of the
  // quotient nor the conversion of row numbers loses anything.
  if (quotient >= 9007199254740992.0) {
    throw std::runtime_error("arange: too many rows.");
  }

  // Decides whether row r exists; stop itself is excluded. The value must be computed by the same
  // formula as in func below, so that rounding affects the count and the rows alike.
  const auto before_stop = [start, stop, step](const std::uint64_t r) {
    const double c = static_cast<double>(r) * step + start;
    return start < stop ? c < stop : c > stop;
  };

  // The count of the quotient, kept in step with the rows the rule yields:
  // the view announces exactly the rows it has.
  std::uint64_t n = static_cast<std::uint64_t>(std::trunc(quotient));
  // A remainder means that one more row fits before stop. From 0 to 1 by 0.3 the quotient 3.33 is
  // cut to 3, and the fourth row is 0.9.
  if (std::fmod(stop - start, step) != 0.0) {
    ++n;
  }
  if (start == stop) {
    n = 0;
  }
  // Rounding can make the count too high. From 0 to 1 by 0.1 the quotient is 10, but fmod leaves
  // nearly 0.1 because 0.1 has no exact double, so n is 11. Row 10 would be 1.0, which is not
  // before stop, and n drops to 10.
  while (n > 0 && !before_stop(n - 1)) {
    --n;
  }
  // The correction the other way, for a count that rounding left too low.
  while (start != stop && before_stop(n)) {
    ++n;
  }

  const auto func = [start, step, n](std::uint64_t r) -> std::optional<double> {
    if (r >= n) {
      return std::nullopt;
    }
    return static_cast<double>(r) * step + start;
  };

  return ColumnView<double>(func, n);
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::as_num(const Poco::JSON::Object& _col) const {
  const auto operand =
      parse_string(*jsonutils::JSON::get_object(_col, "operand1_"));

  // A null string reaches the number parser as the text "NULL". Text that does not parse gives NaN
  // instead of failing the whole column.
  const auto to_num = [](const strings::String& _s) -> double {
    const auto [value, ok] = util::Parser::to_double(text_of(_s));
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
  };

  return ColumnView<double>::from_un_op(operand, to_num);
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::as_ts(const Poco::JSON::Object& _col) const {
  const auto time_formats = jsonutils::JSON::array_to_vector<std::string>(
      jsonutils::JSON::get_array(_col, "time_formats_"));

  const auto operand =
      parse_string(*jsonutils::JSON::get_object(_col, "operand1_"));

  // The time formats go first and a plain number is only the fallback, so digits that match a
  // format are read as a time stamp. NaN is left when both fail.
  const auto to_ts = [time_formats](const strings::String& _s) -> double {
    const auto text = text_of(_s);
    const auto [ts, ts_ok] = util::Parser::to_time_stamp(text, time_formats);
    if (ts_ok) {
      return ts;
    }
    const auto [value, ok] = util::Parser::to_double(text);
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
  };

  return ColumnView<double>::from_un_op(operand, to_ts);
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::binary_operation(
    const Poco::JSON::Object& _col) const {
  const auto op = jsonutils::JSON::get_value<std::string>(_col, "operator_");

  // The name is checked before the operands are parsed, so an unknown operator is reported ahead
  // of errors deeper in the tree. A name added here also needs a branch below, or it falls through
  // to pow at the end.
  const bool known = op == "divides" || op == "fmod" || op == "minus" ||
                     op == "multiplies" || op == "plus" || op == "pow" ||
                     op == "update";

  if (!known) {
    throw std::runtime_error("Operator '" + op + "' not recognized.");
  }

  // update parses both operands itself, along with its condition, so it is sent off before they
  // are parsed here.
  if (op == "update") {
    return update(_col);
  }

  const auto operand1 = parse_operand(_col, "operand1_");
  const auto operand2 = parse_operand(_col, "operand2_");

  // Dividing by zero raises no error: 1/0 gives infinity and 0/0 gives NaN. Of these, check counts
  // only the NaN as NULL.
  if (op == "divides") {
    return ColumnView<double>::from_bin_op(operand1, operand2,
                                           std::divides<double>());
  }

  // The result takes the sign of the first operand: fmod(-7, 3) is -1, not 2.
  if (op == "fmod") {
    return ColumnView<double>::from_bin_op(
        operand1, operand2,
        [](const double a, const double b) { return std::fmod(a, b); });
  }

  if (op == "minus") {
    return ColumnView<double>::from_bin_op(operand1, operand2,
                                           std::minus<double>());
  }

  if (op == "multiplies") {
    return ColumnView<double>::from_bin_op(operand1, operand2,
                                           std::multiplies<double>());
  }

  if (op == "plus") {
    return ColumnView<double>::from_bin_op(operand1, operand2,
                                           std::plus<double>());
  }

  return ColumnView<double>::from_bin_op(
      operand1, operand2,
      [](const double a, const double b) { return std::pow(a, b); });
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::boolean_as_num(
    const Poco::JSON::Object& _col) const {
  const auto operand =
      parse_boolean(*jsonutils::JSON::get_object(_col, "operand1_"));

  return ColumnView<double>::from_un_op(
      operand, [](const bool _b) { return _b ? 1.0 : 0.0; });
}

// ----------------------------------------------------------------------------

std::vector<std::string> NumOpParser::check(
    const containers::Column<double>& _col,
    const logging::AbstractLogger& _logger) const {
  std::vector<std::string> warnings;

  const auto n = _col.nrows();

  if (n > 0) {
    double count = 0.0;
    // Counts the rows that hold a value, which is what null_share_warning expects, not the NaN
    // rows.
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isnan(_col[i])) {
        count += 1.0;
      }
    }
    const auto warning =
        null_share_warning(count, static_cast<double>(n), _col.name());
    if (!warning.empty()) {
      warnings.push_back(warning);
    }
  }

  log_warnings(warnings, _logger);

  return warnings;
}

// ----------------------------------------------------------------------------

std::string NumOpParser::null_share_warning(const double _count,
                                            const double _nrows,
                                            const std::string& _name) {
  if (_nrows <= 0.0) {
    return "";
  }

  // With 5 values in 100 rows the share is 0.95 and the text begins with "95.000000%". With 10
  // values it is 0.9, which is not above the limit, so no warning is given.
  const double share = 1.0 - _count / _nrows;

  // Written as a negation so that a NaN share also ends here without a warning.
  if (!(share > 0.9)) {
    return "";
  }

  char buf[64];
  std::snprintf(buf, sizeof(buf), "%f", share * 100.0);

  return std::string(buf) + "% of all entries of column '" + _name +
         "' are NULL values.";
}

// ----------------------------------------------------------------------------

void NumOpParser::log_warnings(const std::vector<std::string>& _warnings,
                               const logging::AbstractLogger& _logger) {
  for (const auto& w : _warnings) {
    _logger.log("WARNING: " + w);
  }
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::get_column(
    const Poco::JSON::Object& _col) const {
  const auto name = jsonutils::JSON::get_value<std::string>(_col, "name_");

  const auto df_name =
      jsonutils::JSON::get_value<std::string>(_col, "df_name_");

  const auto it = data_frames_->find(df_name);

  if (it == data_frames_->end()) {
    throw std::runtime_error("Column '" + name + "' is from DataFrame '" +
                             df_name + "', but no such DataFrame exists.");
  }

  // Held by reference, so looking up one column does not copy the frame.
  const auto& df = it->second;

  // The role stored in the frame now decides, not the type in the JSON, because a column may have
  // been given a new role since the expression was built. Time stamps count as floats here.
  const auto role = df.role(name);

  if (role != roles::numerical && role != roles::target &&
      role != roles::unused_float && role != roles::time_stamp) {
    throw std::runtime_error(
        "Column '" + name + "' from DataFrame '" + df_name +
        "' is expected to be a FloatColumn, but it appears to be a "
        "StringColumn. You have most likely changed the type when assigning "
        "a new role.");
  }

  const auto col = df.float_column(name, role);

  return ColumnView<double>::from_column(col);
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::random(const Poco::JSON::Object& _col) const {
  const auto seed = jsonutils::JSON::get_value<unsigned int>(_col, "seed_");

  // Row r is made of outputs 2r and 2r + 1 of the generator, counted from 0, so its value depends
  // only on the seed and r, not on the order of reading. The generator and next_row live in the
  // closure and move on with each call, hence mutable.
  const auto func = [seed, gen = MT19937(seed), next_row = std::uint64_t(0)](
                        std::uint64_t r) mutable -> std::optional<double> {
    // The generator cannot step back, so an earlier row means seeding again and dropping two
    // outputs for each row before it. For row 3 that is 6 outputs.
    if (r < next_row) {
      gen.seed(seed);
      gen.discard(2 * r);
    } else if (r > next_row) {
      // Skipped rows use up their outputs too: after row 2, next_row is 3, and asking for row 5
      // drops 4.
      gen.discard(2 * (r - next_row));
    }
    next_row = r + 1;
    return gen.uniform();
  };

  // There is a number for any row, so the view sets no length of its own.
  return ColumnView<double>(func, ColumnView<double>::NROWS_INFINITE);
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::rowid() const {
  // Row numbers start at 0.
  const auto func = [](std::uint64_t r) -> std::optional<double> {
    return static_cast<double>(r);
  };
  return ColumnView<double>(func, ColumnView<double>::NROWS_INFINITE);
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::subselection(
    const Poco::JSON::Object& _col) const {
  return subselection_of(_col, parse_operand(_col, "operand1_"));
}

// ----------------------------------------------------------------------------

template <class Op>
ColumnView<double> NumOpParser::un_op(const Poco::JSON::Object& _col,
                                      const Op& _op) const {
  const auto operand = parse_operand(_col, "operand1_");
  return ColumnView<double>::from_un_op(operand, _op);
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::unary_operation(
    const Poco::JSON::Object& _col) const {
  const auto op = jsonutils::JSON::get_value<std::string>(_col, "operator_");

  using F = double (*)(double);

  // Built once, on the first call. The lambdas pick the double overloads of the math functions and
  // capture nothing, so they convert to plain function pointers. Arguments outside a function's
  // domain raise no error: sqrt(-1) is NaN and log(0) is minus infinity. round takes halves away
  // from zero, so -2.5 becomes -3.
  static const std::map<std::string, F> functions = {
      {"abs", [](double x) { return std::fabs(x); }},
      {"acos", [](double x) { return std::acos(x); }},
      {"asin", [](double x) { return std::asin(x); }},
      {"atan", [](double x) { return std::atan(x); }},
      {"cbrt", [](double x) { return std::cbrt(x); }},
      {"ceil", [](double x) { return std::ceil(x); }},
      {"cos", [](double x) { return std::cos(x); }},
      {"day", &util::Time::day},
      {"erf", [](double x) { return std::erf(x); }},
      {"exp", [](double x) { return std::exp(x); }},
      {"floor", [](double x) { return std::floor(x); }},
      {"hour", &util::Time::hour},
      {"lgamma", [](double x) { return std::lgamma(x); }},
      {"log", [](double x) { return std::log(x); }},
      {"minute", &util::Time::minute},
      {"month", &util::Time::month},
      {"round", [](double x) { return std::round(x); }},
      {"second", &util::Time::second},
      {"sin", [](double x) { return std::sin(x); }},
      {"sqrt", [](double x) { return std::sqrt(x); }},
      {"tan", [](double x) { return std::tan(x); }},
      {"tgamma", [](double x) { return std::tgamma(x); }},
      {"weekday", &util::Time::weekday},
      {"year", &util::Time::year},
      {"yearday", &util::Time::yearday}};

  const auto it = functions.find(op);

  if (it != functions.end()) {
    return un_op(_col, it->second);
  }

  // The operators from here on do not fit the table: they take a string or boolean operand, take
  // none, or apply no function.
  if (op == "as_num") {
    return as_num(_col);
  }

  if (op == "as_ts") {
    return as_ts(_col);
  }

  if (op == "boolean_as_num") {
    return boolean_as_num(_col);
  }

  if (op == "random") {
    return random(_col);
  }

  if (op == "rowid") {
    return rowid();
  }

  if (op == "value") {
    // Hands the operand's view on unchanged.
    return parse_operand(_col, "operand1_");
  }

  throw std::runtime_error("Operator '" + op +
                           "' not recognized for numerical columns.");
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::update(const Poco::JSON::Object& _col) const {
  const auto operand1 = parse_operand(_col, "operand1_");

  const auto operand2 = parse_operand(_col, "operand2_");

  // The order of the operands matters: rows of the second replace those of the first where the
  // condition holds.
  return update_of(_col, operand1, operand2);
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::with_subroles(
    const Poco::JSON::Object& _col) const {
  return with_subroles_of(_col, parse_operand(_col, "operand1_"));
}

// ----------------------------------------------------------------------------

ColumnView<double> NumOpParser::with_unit(
    const Poco::JSON::Object& _col) const {
  return with_unit_of(_col, parse_operand(_col, "operand1_"));
}

// ----------------------------------------------------------------------------

}  // namespace commands
}  // namespace engine
