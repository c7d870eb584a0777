// Conditions on long lists of long category texts, as a tree over such a
// category writes them: the statement of lists larger than MariaDB's
// default max_allowed_packet (16 MiB) runs once stage_value_lists has
// staged its lists, and every dialect gives the counts the lists hold.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "transpilation/MySQLGenerator.hpp"
#include "transpilation/PostgreSQLGenerator.hpp"
#include "transpilation/SQLite3Generator.hpp"
#include "transpilation/ServerClients.hpp"
#include "transpilation/ValueLists.hpp"

namespace {

using namespace kelto::test::servers;  // NOLINT

/// 4,000 texts of 600 characters, some with ' and \, and ten lists of
/// 3,636 of them each (one list per condition, as a tree's paths repeat
/// their conditions): 44 MB of lists.
struct Lists {
  Lists() {
    std::mt19937 rng(5);
    for (int i = 0; i < 4000; ++i) {
      std::string text = "text " + std::to_string(i) +
                         (i % 7 == 0 ? " it's" : "") +
                         (i % 11 == 0 ? " back\\slash" : "") + " ";
      while (text.size() < 600) {
        text += static_cast<char>('a' + rng() % 26);
      }
      texts_.push_back(text);
    }
    for (int l = 0; l < 10; ++l) {
      std::vector<size_t> list;
      for (size_t i = 0; i < texts_.size(); ++i) {
        if ((i + l) % 11 != 0) {
          list.push_back(i);
        }
      }
      lists_.push_back(list);
    }
    // Rows: every text once, the first 500 twice more, and NULLs.
    for (size_t i = 0; i < texts_.size(); ++i) {
      rows_.push_back(static_cast<int>(i));
    }
    for (int i = 0; i < 500; ++i) {
      rows_.push_back(i);
      rows_.push_back(i);
      rows_.push_back(-1);
    }
  }

  /// The rows in list _l (or not in it, NULLs included).
  double expected(const size_t _l, const bool _in) const {
    const std::set<size_t> members(lists_[_l].begin(), lists_[_l].end());
    double n = 0.0;
    for (const auto r : rows_) {
      const bool in = r >= 0 && members.count(static_cast<size_t>(r)) > 0;
      n += in == _in ? 1.0 : 0.0;
    }
    return n;
  }

  std::vector<std::string> texts_;
  std::vector<std::vector<size_t>> lists_;
  std::vector<int> rows_;
};

/// The script: the table of texts, the statement of the conditions (its
/// lists staged where _stage is set) and the SELECT of its one row.
std::string script(const transpilation::SQLDialectGenerator& _gen,
                   const Lists& _lists, const std::string& _tag,
                   const bool _stage) {
  const auto texts = _gen.quote_identifier(_tag + "_TEXTS");
  const auto result = _tag + "_RESULT";
  const auto type = _gen.quotechar1() == "`"
                        ? std::string(
                              "VARCHAR(1024) CHARACTER SET utf8mb4 "
                              "COLLATE utf8mb4_nopad_bin")
                        : std::string("VARCHAR(1024)");
  std::string sql = _gen.drop_table_if_exists(_tag + "_TEXTS") +
                    "CREATE TABLE " + texts + " ( " +
                    _gen.quote_identifier("cat") + " " + type + " );\n";
  for (size_t begin = 0; begin < _lists.rows_.size(); begin += 200) {
    sql += "INSERT INTO " + texts + " VALUES ";
    for (size_t i = begin; i < std::min(begin + 200, _lists.rows_.size());
         ++i) {
      const auto r = _lists.rows_[i];
      sql +=
          std::string(i == begin ? "" : ", ") + "( " +
          (r < 0 ? std::string("NULL")
                 : _gen.quote_literal(_lists.texts_[static_cast<size_t>(r)])) +
          " )";
    }
    sql += ";\n";
  }
  const auto c = "t2." + _gen.quote_identifier("cat");
  std::string statement = _gen.drop_table_if_exists(result) + "CREATE TABLE " +
                          _gen.quote_identifier(result) + " AS\nSELECT ";
  for (size_t l = 0; l < _lists.lists_.size(); ++l) {
    std::string list = "( ";
    for (size_t k = 0; k < _lists.lists_[l].size(); ++k) {
      list += (k == 0 ? "" : ", ") +
              _gen.quote_literal(_lists.texts_[_lists.lists_[l][k]]);
    }
    list += " )";
    // The two sides of a split on the category.
    statement += std::string(l == 0 ? "" : ",\n       ") + "SUM( CASE WHEN ( " +
                 c + " IN " + list + " ) THEN 1 ELSE 0 END ) AS " +
                 _gen.quote_identifier("in_" + std::to_string(l)) +
                 ",\n       SUM( CASE WHEN ( " + c + " NOT IN " + list +
                 " OR " + c + " IS NULL ) THEN 1 ELSE 0 END ) AS " +
                 _gen.quote_identifier("out_" + std::to_string(l));
  }
  statement += "\nFROM " + texts + " t2;\n\n\n";
  const auto statements =
      _stage ? transpilation::stage_value_lists(_gen, {statement})
             : std::vector<std::string>{statement};
  EXPECT_EQ(statements.size(), _stage ? 11u : 1u);
  for (const auto& s : statements) {
    EXPECT_LT(s.size(), 16u << 20u);
    sql += s;
  }
  sql += "SELECT * FROM " + _gen.quote_identifier(result) + ";\n";
  // The staged tables are dropped as the script's end drops its tables.
  for (const auto& s : statements) {
    sql += s.substr(0, s.find(";\n") + 2);
  }
  return sql;
}

transpilation::TranspilationParams params(const std::string& _dialect) {
  transpilation::TranspilationParams p;
  p.dialect_ = _dialect;
  p.nchar_categorical_ = 1024;
  p.nchar_join_key_ = 64;
  p.nchar_text_ = 1024;
  return p;
}

void check_values(const std::vector<std::string>& _row, const Lists& _lists) {
  ASSERT_EQ(_row.size(), 2 * _lists.lists_.size());
  for (size_t l = 0; l < _lists.lists_.size(); ++l) {
    EXPECT_EQ(std::stod(_row[2 * l]), _lists.expected(l, true)) << l;
    EXPECT_EQ(std::stod(_row[2 * l + 1]), _lists.expected(l, false)) << l;
  }
}

void check_server(const std::optional<Server>& _server) {
  if (!_server) {
    GTEST_SKIP() << kNoServer;
  }
  const Lists lists;
  const bool pg = _server->name_ == "postgres";
  std::unique_ptr<transpilation::SQLDialectGenerator> gen;
  if (pg) {
    gen = std::make_unique<transpilation::PostgreSQLGenerator>(
        params("postgres"));
  } else {
    gen = std::make_unique<transpilation::MySQLGenerator>(params("mysql"));
  }
  const auto sql = (pg ? "SET client_min_messages TO WARNING;\n" : "") +
                   script(*gen, lists, "LONGLIST", true);
  const auto table = rows(run(*_server, sql), pg ? '|' : '\t');
  ASSERT_EQ(table.size(), 1u);
  check_values(table[0], lists);
}

TEST(LongListScript, PostgreSQLStagedListsGiveTheCounts) {
  check_server(postgres());
}

TEST(LongListScript, MariaDBStagedListsGiveTheCounts) {
  check_server(mariadb());
}

TEST(LongListScript, SQLiteStagedListsGiveTheCounts) {
  const Lists lists;
  transpilation::SQLite3Generator gen;
  const auto sql = script(gen, lists, "LONGLIST", true);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  std::vector<std::string> row;
  char* error = nullptr;
  const auto rc = sqlite3_exec(
      db, sql.c_str(),
      [](void* _row, int _n, char** _values, char**) {
        auto* r = static_cast<std::vector<std::string>*>(_row);
        for (int i = 0; i < _n; ++i) {
          r->emplace_back(_values[i] ? _values[i] : "");
        }
        return 0;
      },
      &row, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
  check_values(row, lists);
}

// A literal or a quoted name that reads like a list is left as it is, and
// short lists stay in the statement.
TEST(LongListScript, OnlyLongListsOutsideQuotesAreStaged) {
  transpilation::MySQLGenerator gen(params("mysql"));
  const std::string tricky =
      "SELECT 'x IN ( ''a'', ''b'' )' AS `IN ( 'c' )` FROM t WHERE c IN ( "
      "'short' );\n";
  const auto same = transpilation::stage_value_lists(gen, {tricky});
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0], tricky);
}

}  // namespace
