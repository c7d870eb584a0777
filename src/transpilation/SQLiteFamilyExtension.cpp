// The functions of the extension "kelto_sqlite" in the SQLite3 dialect:
// which statements call them, and the test of a staging's window.
#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string>
#include <vector>

#include "schema/StringReplacer.hpp"
#include "schema/enums/Parser.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLiteFamily.hpp"

namespace transpilation {

namespace {

/// The functions of "kelto_sqlite", in upper case: the aggregations that
/// SQLite lacks and the text functions.
const std::set<std::string>& extension_functions() {
  // Built on the first call and kept for the life of the program, so later calls pay just for the
  // lookup; initialisation of a local static is thread-safe.
  static const std::set<std::string> names = [] {
    // Aggregation names left out of the result, because a script using them needs no extension.
    // They are spelled with spaces, as the enum spells them, since the comparison below happens
    // before spaces become underscores.
    const std::set<std::string> built_in = {"AVG",
                                            "COUNT",
                                            "MAX",
                                            "MIN",
                                            "SUM",
                                            "AVG TIME BETWEEN",
                                            "COUNT DISTINCT",
                                            "COUNT MINUS COUNT DISTINCT"};
    // The functions that are not aggregations have to be listed by hand; the loop adds the rest
    // from the enum, so a new aggregation counts as an extension function unless it is entered in
    // built_in.
    std::set<std::string> result = {"CONTAINS", "GET_WORD", "NUM_WORDS",
                                    "EMAIL_DOMAIN", "WINDOW_REACHES"};
    for (const std::string name :
         schema::enums::Parser<schema::enums::Aggregation>::names_) {
      if (!name.empty() && !built_in.contains(name)) {
        // A name of the form "A B" is stored as "A_B", the spelling a call in SQL can have.
        result.insert(SQLGenerator::to_upper(
            schema::StringReplacer::replace_all(name, " ", "_")));
      }
    }
    return result;
  }();
  return names;
}

// Plain ASCII ranges, so the result depends neither on the locale nor on the sign of char; bytes
// of multi-byte characters are not name characters here.
bool is_name_start(const char _c) {
  return (_c >= 'A' && _c <= 'Z') || (_c >= 'a' && _c <= 'z') || _c == '_';
}

bool is_name_char(const char _c) {
  return is_name_start(_c) || (_c >= '0' && _c <= '9') || _c == '$';
}

bool is_blank(const char _c) {
  return _c == ' ' || _c == '\n' || _c == '\t' || _c == '\r';
}

/// Whether the SQL calls a function of the extension: a name followed by
/// "(", outside quoted names, texts and comments.
bool calls_extension_in(const std::string& _sql) {
  // Each branch of the loop moves i forward, so the scan ends on malformed SQL too.
  const auto n = _sql.size();
  size_t i = 0;
  while (i < n) {
    const char c = _sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      for (++i; i < n; ++i) {
        if (_sql[i] != close) {
          continue;
        }
        // A doubled quote stands for the quote itself: in 'it''s' the scan steps over both middle
        // quotes and stays inside the text. Brackets have no such escape, so the first ] ends the
        // name.
        if (close != ']' && i + 1 < n && _sql[i + 1] == close) {
          ++i;
          continue;
        }
        break;
      }
      // Steps past the closing quote. If it is missing, i becomes n + 1 and the loop ends.
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < n && _sql[i + 1] == '-') {
      i = _sql.find('\n', i);
      i = i == std::string::npos ? n : i + 1;
      continue;
    }
    if (c == '/' && i + 1 < n && _sql[i + 1] == '*') {
      i = _sql.find("*/", i + 2);
      i = i == std::string::npos ? n : i + 2;
      continue;
    }
    // A letter right after a digit does not begin a name: in 1e5 the scan passes the 1, then skips
    // the e because a name character precedes it.
    if (!is_name_start(c) || (i > 0 && is_name_char(_sql[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && is_name_char(_sql[end])) {
      ++end;
    }
    // SQL allows blanks between a function's name and its parenthesis, so "contains (" counts as a
    // call.
    size_t next = end;
    while (next < n && is_blank(_sql[next])) {
      ++next;
    }
    if (next < n && _sql[next] == '(' &&
        extension_functions().contains(
            SQLGenerator::to_upper(_sql.substr(i, end - i)))) {
      return true;
    }
    i = end;
  }
  return false;
}

}  // namespace

// Each string is scanned from a fresh state, so a quote or comment must not span two elements. An
// empty vector yields false.
bool SQLiteFamily::calls_extension(const std::vector<std::string>& _sql) {
  return std::any_of(_sql.begin(), _sql.end(), calls_extension_in);
}

std::string SQLiteFamily::window_condition(
    const std::vector<StagedColumn>& _columns, const StagingWindow& _window,
    const schema::Schema& _population_schema) const {
  if (readable_) {
    return "";
  }
  // One unusable name is enough to give up the condition; a name that merely contains "rowid"
  // counts as unusable.
  for (const auto* name :
       {&_window.population_join_key_, &_window.population_time_stamp_,
        &_window.join_key_, &_window.time_stamp_}) {
    if (name->empty() || !SQLGenerator::include_column(*name) ||
        name->find("rowid") != std::string::npos) {
      return "";
    }
  }
  const auto memory = SQLGenerator::window_memory(_window.time_stamp_,
                                                  _window.upper_time_stamp_);
  if (!memory) {
    return "";
  }
  // Lower case, because find compares names exactly with those of the staged columns.
  const auto staged_name = [this](const std::string& _raw) {
    return SQLGenerator::to_lower(make_staging_table_colname(_raw));
  };
  // The returned pointer points into the vector passed in, which must therefore outlive it; null
  // means that no column has the name.
  const auto find = [](const std::vector<StagedColumn>& _in,
                       const std::string& _name) -> const StagedColumn* {
    const auto it =
        std::find_if(_in.begin(), _in.end(),
                     [&](const StagedColumn& _c) { return _c.name_ == _name; });
    return it == _in.end() ? nullptr : &*it;
  };
  // The population is taken without its targets, so a window keyed on a column found just among
  // the targets gets no condition.
  const auto population = staged_columns(false, _population_schema);
  const auto pop_key = staged_name(_window.population_join_key_);
  const auto pop_time = staged_name(_window.population_time_stamp_);
  const auto* key = find(_columns, staged_name(_window.join_key_));
  const auto* stamp = find(_columns, staged_name(_window.time_stamp_));
  if (!key || !stamp || !find(population, pop_key) ||
      !find(population, pop_time)) {
    return "";
  }
  std::array<char, 64> buf{};
  // Writes the number independently of the locale and without a terminating zero, hence the string
  // is built from the range up to res.ptr.
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), *memory);
  const auto table = SQLGenerator::to_upper(
      SQLGenerator::make_staging_table_name(_population_schema.name_));
  // The first three arguments are texts naming the population's staging table, its key and its
  // time stamp. The next two are expressions over the row being staged, not staged names, and the
  // last is the memory as a number.
  return "window_reaches( " + dialect_.quote_literal(table) + ", " +
         dialect_.quote_literal(pop_key) + ", " +
         dialect_.quote_literal(pop_time) + ", " + key->expression_ + ", " +
         stamp->expression_ + ", " + std::string(buf.data(), res.ptr) + " )";
}

}  // namespace transpilation
