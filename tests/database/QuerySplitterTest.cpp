// Tests of src/database/QuerySplitter.hpp: splits scripts; directive without
// delimiter fails; sanitize.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/QuerySplitter.hpp"

namespace {

using database::QuerySplitter;
using V = std::vector<std::string>;

// One script with the pieces expected from it, in order; the name is printed when the comparison
// fails.
struct Case {
  const char* name;
  std::string script;
  V expected;
};

// The cases fix these rules: pieces are trimmed, and those with nothing but blanks or comments
// vanish. A separator inside quotes or a comment is text. A directive counts only at the start of
// a statement, in all upper or all lower case, and never appears in the result.
TEST(QuerySplitter, SplitsScripts) {
  const std::vector<Case> cases = {
      {"two statements", "SELECT 1;\n  SELECT 2 ;", {"SELECT 1", "SELECT 2"}},
      {"no separator", "  SELECT 1  ", {"SELECT 1"}},
      {"blanks and separators", " ; ;\n ;", {}},
      {"empty", "", {}},
      {"delimiter blocks",
       "DELIMITER //\nCREATE TRIGGER t AFTER INSERT ON a BEGIN INSERT INTO b "
       "VALUES (1); END//\nCREATE TRIGGER u AFTER DELETE ON a BEGIN DELETE "
       "FROM b; END //\nDELIMITER ;\nSELECT 3;",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN INSERT INTO b VALUES (1); "
        "END",
        "CREATE TRIGGER u AFTER DELETE ON a BEGIN DELETE FROM b; END",
        "SELECT 3"}},
      {"lower-case directive with CRLF",
       "delimiter $$\r\nSELECT 1; SELECT 2$$\r\n",
       {"SELECT 1; SELECT 2"}},
      {"separator inside literals",
       "INSERT INTO t VALUES ('a;b', \"c;d\", `e;f`); SELECT 'it''s;';",
       {"INSERT INTO t VALUES ('a;b', \"c;d\", `e;f`)", "SELECT 'it''s;'"}},
      {"separator inside comments",
       "SELECT 1 -- one; two\n; /* three; four */ SELECT 2;",
       {"SELECT 1 -- one; two", "/* three; four */ SELECT 2"}},
      {"comment-only pieces are dropped",
       "SELECT 1; -- done\n/* end */",
       {"SELECT 1"}},
      {"directive word inside a statement is text",
       "SELECT delimiter FROM t;\nSELECT 2;",
       {"SELECT delimiter FROM t", "SELECT 2"}},
      {"directive word inside a literal is text",
       "INSERT INTO t VALUES ('\nDELIMITER //\n');SELECT 2;",
       {"INSERT INTO t VALUES ('\nDELIMITER //\n')", "SELECT 2"}},
      {"directive not at a statement start is text",
       "SELECT 1\nDELIMITER //\n;",
       {"SELECT 1\nDELIMITER //"}},
      {"other capitalisation is text",
       "Delimiter //\nSELECT 1;",
       {"Delimiter //\nSELECT 1"}},
      {"directive after a comment",
       "-- switch\nDELIMITER //\nSELECT 1; SELECT 2//",
       {"SELECT 1; SELECT 2"}},
      {"directive at the end without line feed",
       "SELECT 1;\nDELIMITER //",
       {"SELECT 1"}},
      {"unterminated literal runs to the end",
       "SELECT 'abc; SELECT 2",
       {"SELECT 'abc; SELECT 2"}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows all the failing cases.
  for (const auto& c : cases) {
    EXPECT_EQ(QuerySplitter::split_queries(c.script), c.expected) << c.name;
  }
}

// Blanks after the directive do not count as a delimiter, nor is the SELECT of the next line taken
// for one. The message counts lines from 1.
TEST(QuerySplitter, DirectiveWithoutDelimiterFails) {
  try {
    QuerySplitter::split_queries("SELECT 1;\nDELIMITER   \nSELECT 2;");
    // FAIL records the failure and returns from the test, so the text of the missing error is not
    // compared.
    FAIL() << "expected an error";
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()),
              "The DELIMITER directive in line 2 does not name a delimiter.");
  }
}

// Entries are trimmed first and dropped if nothing is left; the others keep their order.
TEST(QuerySplitter, Sanitize) {
  EXPECT_EQ(QuerySplitter::sanitize({" a ", "\t\n", "", "b"}), (V{"a", "b"}));
}

// The mask has three asterisks whatever the length of the text. The doubled quote in 'se''cret;'
// does not end the literal, and the single quote inside the double-quoted name starts none.
TEST(QuerySplitter, MasksStringLiterals) {
  EXPECT_EQ(QuerySplitter::mask_literals(
                "UPDATE \"u'x\" SET pw = 'se''cret;' WHERE n = 'bob'"),
            "UPDATE \"u'x\" SET pw = '***' WHERE n = '***'");
  EXPECT_EQ(QuerySplitter::mask_literals("SELECT 1"), "SELECT 1");
}

}  // namespace
