// The staging of long value lists: a scan of each statement that skips
// literals, quoted names and comments, and replaces a long "IN ( ... )"
// list of literals by a SELECT of its own table.

#include "transpilation/ValueLists.hpp"

#include <map>
#include <optional>

#include "transpilation/HumanReadableSQLGenerator.hpp"
#include "transpilation/MySQLGenerator.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/TrimmingGenerator.hpp"

namespace transpilation {
namespace {

/// Where the literal that opens at _begin (a ') ends, one past its closing
/// quote; nullopt where the statement ends first. _escapes: the dialect
/// treats \ as an escape.
std::optional<std::size_t> literal_end(const std::string& _s,
                                       const std::size_t _begin,
                                       const bool _escapes) {
  for (auto i = _begin + 1; i < _s.size(); ++i) {
    if (_escapes && _s[i] == '\\') {
      ++i;
      continue;
    }
    if (_s[i] == '\'') {
      if (i + 1 < _s.size() && _s[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return std::nullopt;
}

/// Where the item of a list that starts at _begin ends: a literal, or a
/// CONCAT of literals and CHAR() (MySQL's literal of a text with a
/// backslash); nullopt where no such item starts there.
std::optional<std::size_t> item_end(const std::string& _s,
                                    const std::size_t _begin,
                                    const bool _escapes) {
  if (_s.compare(_begin, 1, "'") == 0) {
    return literal_end(_s, _begin, _escapes);
  }
  if (_s.compare(_begin, 8, "CONCAT( ") != 0) {
    return std::nullopt;
  }
  int depth = 0;
  for (auto i = _begin + 6; i < _s.size();) {
    const auto c = _s[i];
    if (c == '\'') {
      const auto end = literal_end(_s, i, _escapes);
      if (!end) {
        return std::nullopt;
      }
      i = *end;
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1;
    } else if (c == ';') {
      return std::nullopt;
    }
    ++i;
  }
  return std::nullopt;
}

/// The items of the list "( 'a', 'b' )" that opens at _begin, and one past
/// its end; nullopt where no such list opens there.
std::optional<std::pair<std::vector<std::string>, std::size_t>> literal_list(
    const std::string& _s, const std::size_t _begin, const bool _escapes) {
  if (_s.compare(_begin, 2, "( ") != 0) {
    return std::nullopt;
  }
  std::vector<std::string> literals;
  auto i = _begin + 2;
  while (true) {
    const auto end = item_end(_s, i, _escapes);
    if (!end) {
      return std::nullopt;
    }
    literals.push_back(_s.substr(i, *end - i));
    if (_s.compare(*end, 2, " )") == 0) {
      return std::make_pair(std::move(literals), *end + 2);
    }
    if (_s.compare(*end, 2, ", ") != 0) {
      return std::nullopt;
    }
    i = *end + 2;
  }
}

class Stager {
 public:
  explicit Stager(const SQLDialectGenerator& _dialect)
      : dialect_(_dialect),
        escapes_(_dialect.quote_literal("\\") != "'\\'"),
        open_(_dialect.quotechar1()),
        close_(_dialect.quotechar2()) {}

  /// _s with its long lists replaced.
  std::string stage(const std::string& _s) {
    std::string out;
    out.reserve(_s.size());
    std::size_t i = 0;
    while (i < _s.size()) {
      const auto c = _s[i];
      if (c == '\'') {
        const auto end = literal_end(_s, i, escapes_).value_or(_s.size());
        out.append(_s, i, end - i);
        i = end;
        continue;
      }
      if (!open_.empty() && _s.compare(i, open_.size(), open_) == 0) {
        i = copy_name(_s, i, &out);
        continue;
      }
      if (_s.compare(i, 2, "--") == 0) {
        const auto end = std::min(_s.find('\n', i), _s.size());
        out.append(_s, i, end - i);
        i = end;
        continue;
      }
      if (_s.compare(i, 2, "/*") == 0) {
        const auto close = _s.find("*/", i + 2);
        const auto end = close == std::string::npos ? _s.size() : close + 2;
        out.append(_s, i, end - i);
        i = end;
        continue;
      }
      if (_s.compare(i, 4, " IN ") == 0) {
        if (const auto list = literal_list(_s, i + 4, escapes_);
            list && list->second - (i + 4) > kStagedListCharacters) {
          out += " IN ( SELECT " + dialect_.quote_identifier("key") + " FROM " +
                 table_of(list->first) + " )";
          i = list->second;
          continue;
        }
      }
      out += c;
      ++i;
    }
    return out;
  }

  /// The statements that make the tables, in the order of their numbers.
  std::vector<std::string> tables() const { return tables_; }

 private:
  /// Copies the quoted name at _begin; returns one past it.
  std::size_t copy_name(const std::string& _s, const std::size_t _begin,
                        std::string* _out) const {
    auto i = _begin + open_.size();
    while (i < _s.size()) {
      if (_s.compare(i, close_.size(), close_) == 0) {
        // The closing quote doubled inside a name.
        if (_s.compare(i + close_.size(), close_.size(), close_) == 0) {
          i += 2 * close_.size();
          continue;
        }
        i += close_.size();
        break;
      }
      ++i;
    }
    _out->append(_s, _begin, i - _begin);
    return i;
  }

  /// The table of the list, made on its first use.
  std::string table_of(const std::vector<std::string>& _literals) {
    std::string key;
    for (const auto& l : _literals) {
      key += l + ",";
    }
    const auto it = names_.find(key);
    if (it != names_.end()) {
      return it->second;
    }
    // The table is a trimming table of the dialect: one column "key" of the
    // type (and, in MySQL, the byte-wise collation) of the categorical
    // columns it is compared with.
    const auto trimming = dialect_.trimming();
    const auto base = std::string("VALUE_LIST");
    const auto number = std::to_string(names_.size() + 1);
    const auto name = SQLGenerator::to_upper(base + "__TRIMMING_" + number);
    const auto table =
        dialect_.schema() + dialect_.quote_identifier(dialect_.fit_name(name));
    std::string sql = trimming->make_header(base, number);
    std::size_t rows = 0;
    std::size_t size = 0;
    for (const auto& l : _literals) {
      sql += rows == 0 ? trimming->make_insert_into(base, number) + " "
                       : std::string(",\n       ");
      sql += "( " + l + " )";
      ++rows;
      size += l.size();
      if (rows == kStagedRowsPerInsert || size >= kStagedInsertCharacters) {
        sql += ";\n\n";
        rows = 0;
        size = 0;
      }
    }
    if (rows > 0) {
      sql += ";\n\n";
    }
    if (dynamic_cast<const MySQLGenerator*>(&dialect_) != nullptr) {
      // MariaDB tests "c IN ( SELECT ... )" row by row against the whole
      // table unless an index reaches the value (a hashed copy of the
      // table takes no values as long as categories may be): 20 such
      // tests of 3,600 texts over 5,500 rows took a minute without it.
      // The first 191 characters fit InnoDB's 767 bytes in any row format.
      const auto length = dialect_.categorical_length();
      const auto prefix =
          length && *length <= 191 ? std::string() : std::string("(191)");
      sql += "CREATE INDEX " +
             dialect_.quote_identifier(dialect_.fit_name(name + "__KEY")) +
             " ON " + table + " ( " + dialect_.quote_identifier("key") +
             prefix + " );\n\n";
    }
    tables_.push_back(sql + "\n");
    names_.emplace(key, table);
    return table;
  }

  const SQLDialectGenerator& dialect_;
  const bool escapes_;
  const std::string open_;
  const std::string close_;
  std::map<std::string, std::string> names_;
  std::vector<std::string> tables_;
};

}  // namespace

std::vector<std::string> stage_value_lists(
    const SQLDialectGenerator& _dialect,
    const std::vector<std::string>& _statements) {
  // The human-readable SQL is read, not run: its lists stay where they
  // are read.
  if (dynamic_cast<const HumanReadableSQLGenerator*>(&_dialect) != nullptr) {
    return _statements;
  }
  Stager stager(_dialect);
  std::vector<std::string> staged;
  staged.reserve(_statements.size());
  for (const auto& s : _statements) {
    staged.push_back(stager.stage(s));
  }
  auto result = stager.tables();
  result.insert(result.end(), staged.begin(), staged.end());
  return result;
}

}  // namespace transpilation
