// The interface of an SQL dialect, and the window through which population rows
// reach a peripheral table's rows.

#include "transpilation/SQLDialectGenerator.hpp"

#include "transpilation/SQLGenerator.hpp"

namespace transpilation {
namespace {

/// The text with every occurrence of the character doubled.
std::string double_char(const std::string& _text, const char _c) {
  std::string out;
  out.reserve(_text.size() + 2);
  for (const char c : _text) {
    out += c;
    if (c == _c) {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string SQLDialectGenerator::quote_identifier(
    const std::string& _name) const {
  const auto q1 = quotechar1();
  const auto q2 = quotechar2();
  if (q2.size() != 1) {
    return q1 + _name + q2;
  }
  return q1 + double_char(_name, q2[0]) + q2;
}

std::string SQLDialectGenerator::staging_table_name(
    const std::string& _name) const {
  return SQLGenerator::make_staging_table_name(_name);
}

std::string SQLDialectGenerator::quote_literal(const std::string& _text) const {
  return "'" + double_char(_text, '\'') + "'";
}

}  // namespace transpilation
