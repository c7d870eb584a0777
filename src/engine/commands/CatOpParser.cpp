// Turns JSON expression trees of string columns into lazy column views.

#include "engine/commands/CatOpParser.hpp"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/commands/NumOpParser.hpp"
#include "jsonutils/JSON.hpp"
#include "schema/SubroleParser.hpp"
#include "util/Parser.hpp"
#include "util/Roles.hpp"

namespace engine {
namespace commands {

namespace roles = util::roles;

using containers::ColumnView;

namespace {

/// A time stamp as text: year-month-day "T" hours:minutes:seconds, six
/// digits of microseconds and "Z", in UTC; NULL for NaN and infinities.
strings::String time_stamp_to_string(const double _x) {
  // Microseconds that fit a signed 64-bit integer.
  constexpr double limit = 9223372036854.0;
  // The range test must come before the cast below, because converting a double that does not fit
  // the integer type is undefined behaviour. A value beyond the limit on either side of zero
  // becomes NULL, just like NaN.
  if (std::isnan(_x) || std::isinf(_x) || std::fabs(_x) > limit) {
    return strings::String();
  }
  // The input counts seconds since 1970, and fractions finer than a microsecond are cut off
  // towards zero. For example, 1.5 becomes 1500000 microseconds and prints as
  // "1970-01-01T00:00:01.500000Z".
  const auto us = static_cast<Poco::Timestamp::TimeVal>(std::trunc(_x * 1e6));
  return strings::String(Poco::DateTimeFormatter::format(
      Poco::Timestamp(us), "%Y-%m-%dT%H:%M:%s%z"));
}

}  // namespace

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::parse(
    const Poco::JSON::Object& _col) const {
  const auto type = jsonutils::JSON::get_value<std::string>(_col, "type_");

  // A stored column is the leaf of the recursion. It is handled before "operator_" is read, so
  // such a node needs no operator.
  if (type == "StringColumn") {
    return get_column(_col);
  }

  const auto op = jsonutils::JSON::get_value<std::string>(_col, "operator_");

  // Constants are tested ahead of the type check below, so a node with this operator is accepted
  // whatever its "type_" says.
  if (op == "const") {
    const auto value = jsonutils::JSON::get_value<std::string>(_col, "value_");
    return ColumnView<strings::String>::from_value(strings::String(value));
  }

  if (type != "StringColumnView") {
    throw std::runtime_error("Column of type '" + type +
                             "' not recognized for categorical columns.");
  }

  // The operators named here and in the next two tests must be picked before the look at
  // "operand2_". A node of theirs that also carried a second operand would otherwise end in
  // binary_operation, which refuses their names.
  if (op == "with_subroles") {
    return with_subroles(_col);
  }

  if (op == "with_unit") {
    return with_unit(_col);
  }

  if (op == "subselection") {
    return subselection(_col);
  }

  // From here on, the presence of "operand2_" alone decides between the two groups. An unknown
  // operator is not caught here but by the final throw of whichever method receives it.
  if (_col.has("operand2_")) {
    return binary_operation(_col);
  }

  return unary_operation(_col);
}

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::binary_operation(
    const Poco::JSON::Object& _col) const {
  const auto op = jsonutils::JSON::get_value<std::string>(_col, "operator_");

  // This has to precede the test for "concat", which rejects every other name.
  if (op == "update") {
    return update(_col);
  }

  if (op != "concat") {
    throw std::runtime_error("Operator '" + op +
                             "' not recognized for categorical columns.");
  }

  // Both sides go back through parse(), so they may be whole expression trees themselves. An error
  // in either one surfaces while the tree is parsed, before any row is computed.
  const auto operand1 = parse(*jsonutils::JSON::get_object(_col, "operand1_"));
  const auto operand2 = parse(*jsonutils::JSON::get_object(_col, "operand2_"));

  return ColumnView<strings::String>::from_bin_op(
      operand1, operand2,
      [](const strings::String& _a, const strings::String& _b) {
        // NULL on either side makes the result NULL, as in SQL: "ab" and "c" give "abc", but "ab"
        // and NULL give NULL rather than "ab".
        if (_a.is_null() || _b.is_null()) {
          return strings::String();
        }
        std::string text(_a.view());
        text.append(_b.view());
        return strings::String(text);
      });
}

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::boolean_as_string(
    const Poco::JSON::Object& _col) const {
  const auto operand =
      parse_boolean(*jsonutils::JSON::get_object(_col, "operand1_"));

  // A bool has no missing state, so this conversion never yields NULL.
  return ColumnView<strings::String>::from_un_op(operand, [](const bool _b) {
    return _b ? strings::String("true") : strings::String("false");
  });
}

// ----------------------------------------------------------------------------

std::vector<std::string> CatOpParser::check(
    const containers::Column<strings::String>& _col, const std::string& _name,
    const logging::AbstractLogger& _logger) const {
  std::vector<std::string> warnings;

  const auto n = _col.nrows();

  // An empty column has no share of NULLs to report, so it gives no warning and null_share_warning
  // is not called with a total of zero.
  if (n > 0) {
    // This counts the rows that hold a value, not the NULLs. With 20 rows of which one is filled,
    // 1.0 and 20.0 are passed on, which stands for 95 % NULL.
    double count = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!_col[i].is_null()) {
        count += 1.0;
      }
    }
    const auto warning =
        NumOpParser::null_share_warning(count, static_cast<double>(n), _name);
    if (!warning.empty()) {
      warnings.push_back(warning);
    }
  }

  NumOpParser::log_warnings(warnings, _logger);

  return warnings;
}

// ----------------------------------------------------------------------------

std::optional<CatOpParser::Codes> CatOpParser::codes_of(
    const Poco::JSON::Object& _col) const {
  // The keys are probed with has() before anything is read, so an operator node or a constant that
  // lacks one of them yields an empty result instead of an error.
  if (!_col.has("type_") || !_col.has("name_") || !_col.has("df_name_") ||
      jsonutils::JSON::get_value<std::string>(_col, "type_") !=
          "StringColumn") {
    return std::nullopt;
  }

  const auto name = jsonutils::JSON::get_value<std::string>(_col, "name_");

  const auto it = data_frames_->find(
      jsonutils::JSON::get_value<std::string>(_col, "df_name_"));

  // An unknown data frame is no error here. A caller that falls back to parse() gets the exception
  // from get_column, which names both the column and the frame.
  if (it == data_frames_->end()) {
    return std::nullopt;
  }

  const auto& df = it->second;

  // An unknown column fails here as it fails in parse().
  const auto role = df.role(name);

  // A code has meaning only together with its own encoding: the same integer can stand for
  // different texts in categories_ and join_keys_encoding_. The pairing of role and encoding must
  // therefore match the one in get_column.
  if (role == roles::categorical) {
    return Codes{df.int_column(name, role), categories_};
  }

  if (role == roles::join_key) {
    return Codes{df.int_column(name, role), join_keys_encoding_};
  }

  // Text and unused string columns hold strings rather than codes, so there is nothing to hand out
  // for them.
  return std::nullopt;
}

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::get_column(
    const Poco::JSON::Object& _col) const {
  const auto name = jsonutils::JSON::get_value<std::string>(_col, "name_");

  const auto df_name =
      jsonutils::JSON::get_value<std::string>(_col, "df_name_");

  const auto it = data_frames_->find(df_name);

  if (it == data_frames_->end()) {
    throw std::runtime_error("Column '" + name + "' is from DataFrame '" +
                             df_name + "', but such a DataFrame is not known.");
  }

  const auto& df = it->second;

  // The role decides how the column is stored: the two coded roles are integer columns that need
  // decoding, while the two text roles already hold strings. Any other role ends in the error
  // below.
  const auto role = df.role(name);

  if (role == roles::categorical) {
    return to_view(df.int_column(name, role), categories_);
  }

  if (role == roles::join_key) {
    return to_view(df.int_column(name, role), join_keys_encoding_);
  }

  if (role == roles::text || role == roles::unused_string) {
    return to_view(df.string_column(name, role));
  }

  throw std::runtime_error(
      "Column '" + name + "' from DataFrame '" + df_name +
      "' is expected to be a StringColumn, but it appears to be a "
      "FloatColumn. You have most likely changed the type when assigning a "
      "new role.");
}

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::numerical_as_string(
    const Poco::JSON::Object& _col) const {
  const auto obj = jsonutils::JSON::get_object(_col, "operand1_");

  const auto operand = parse_float(*obj);

  // Either sign is enough: the role recorded in the operand's JSON node, or a unit that contains
  // "time stamp" anywhere in its text. The unit is read from the parsed view, so it also works for
  // computed operands whose node has no "role_".
  const bool is_ts =
      (obj->has("role_") && jsonutils::JSON::get_value<std::string>(
                                *obj, "role_") == roles::time_stamp) ||
      operand.unit().find("time stamp") != std::string::npos;

  if (is_ts) {
    return ColumnView<strings::String>::from_un_op(operand,
                                                   time_stamp_to_string);
  }

  return ColumnView<strings::String>::from_un_op(operand, [](const double _x) {
    return strings::String(util::Parser::to_string(_x));
  });
}

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::subselection(
    const Poco::JSON::Object& _col) const {
  return subselection_of(
      _col, parse(*jsonutils::JSON::get_object(_col, "operand1_")));
}

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::to_view(
    const containers::Column<std::int32_t>& _col,
    const fct::Ref<const containers::Encoding>& _encoding) {
  // The column and the encoding are captured by value because the view calls this function after
  // to_view has returned, when references to the parameters could dangle.
  const auto func = [col = _col, encoding = _encoding](
                        std::uint64_t r) -> std::optional<strings::String> {
    // An empty optional marks the end of the data and is distinct from a null string, which is a
    // row without a value. With three rows, 0 to 2 give strings and 3 gives the empty optional.
    if (r >= col.nrows()) {
      return std::nullopt;
    }
    // The null code is the null value, not the text "NULL", which is a
    // category of its own.
    const auto code = col[r];
    if (code == containers::Encoding::null_code) {
      return strings::String();
    }
    return (*encoding)[code];
  };
  // The row count, subroles and unit are handed over explicitly, since the function passed along
  // carries none of them.
  return ColumnView<strings::String>(func,
                                     static_cast<std::uint64_t>(_col.nrows()),
                                     _col.subroles(), _col.unit());
}

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::to_view(
    const containers::Column<strings::String>& _col) {
  const auto func =
      [col = _col](std::uint64_t r) -> std::optional<strings::String> {
    if (r >= col.nrows()) {
      return std::nullopt;
    }
    // Strings need no decoding, so a null string in the column comes out as a null string.
    return col[r];
  };
  return ColumnView<strings::String>(func,
                                     static_cast<std::uint64_t>(_col.nrows()),
                                     _col.subroles(), _col.unit());
}

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::unary_operation(
    const Poco::JSON::Object& _col) const {
  const auto op = jsonutils::JSON::get_value<std::string>(_col, "operator_");

  const auto obj = jsonutils::JSON::get_object(_col, "operand1_");

  const auto operand_type =
      jsonutils::JSON::get_value<std::string>(*obj, "type_");

  // Both helpers take the outer node and fetch "operand1_" from it themselves. Every operand type
  // other than "BooleanColumnView" is treated as numerical, so an unsuitable one is left for
  // parse_float to deal with.
  if (op == "as_str") {
    if (operand_type == "BooleanColumnView") {
      return boolean_as_string(_col);
    }
    return numerical_as_string(_col);
  }

  // This operator adds no step of its own: the result is simply the view of its operand.
  if (op == "categorical_value") {
    return parse(*obj);
  }

  if (op == "substr") {
    const auto begin =
        jsonutils::JSON::get_value<unsigned long>(_col, "begin_");
    const auto len = jsonutils::JSON::get_value<unsigned long>(_col, "len_");
    const auto operand = parse(*obj);
    return ColumnView<strings::String>::from_un_op(
        operand, [begin, len](const strings::String& _s) {
          if (_s.is_null()) {
            return strings::String();
          }
          const auto text = _s.view();
          // Positions start at zero, and a start equal to the length is still allowed. For
          // "hello", begin 1 and length 3 give "ell", begin 3 and length 9 give "lo", begin 5
          // gives an empty text and begin 6 throws. The check depends on the row's text, so it
          // runs when a row is evaluated, not while the JSON is parsed.
          if (begin > text.size()) {
            throw std::runtime_error(
                "substr: the position " + std::to_string(begin) +
                " lies beyond the end of a text of length " +
                std::to_string(text.size()) + ".");
          }
          return strings::String(text.substr(begin, len));
        });
  }

  throw std::runtime_error("Operator '" + op +
                           "' not recognized for categorical columns.");
}

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::update(
    const Poco::JSON::Object& _col) const {
  const auto operand1 = parse(*jsonutils::JSON::get_object(_col, "operand1_"));

  const auto operand2 = parse(*jsonutils::JSON::get_object(_col, "operand2_"));

  // The whole node is passed along with the two views, so update_of can read further entries from
  // it besides the operands.
  return update_of(_col, operand1, operand2);
}

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::with_subroles(
    const Poco::JSON::Object& _col) const {
  // The operand is parsed as a string expression first, so an error inside it is raised before
  // with_subroles_of runs. with_unit and subselection follow the same pattern.
  return with_subroles_of(
      _col, parse(*jsonutils::JSON::get_object(_col, "operand1_")));
}

// ----------------------------------------------------------------------------

ColumnView<strings::String> CatOpParser::with_unit(
    const Poco::JSON::Object& _col) const {
  return with_unit_of(_col,
                      parse(*jsonutils::JSON::get_object(_col, "operand1_")));
}

// ----------------------------------------------------------------------------

}  // namespace commands
}  // namespace engine
