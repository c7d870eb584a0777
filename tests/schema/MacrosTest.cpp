// Tests of src/schema/Macros.hpp: joined table names round trip; merging joined
// table names; marked column names.

#include "schema/Macros.hpp"

#include <gtest/gtest.h>

namespace {

using schema::Macros;

// The tests build joined-table and marked-column names with the make_ functions of Macros, then
// take them apart again with the parse_, extract_ and remove_ ones. Expected values are either
// literal marker text or names built by the same make_ functions, so BLOCK_B matters: it pins the
// exact text of one block, with its order of fields. The last test feeds such names through an
// ImportanceMaker and checks that entries whose cleaned names agree are added up.
const std::string BLOCK_B =
    "$KELTO_JOIN_PARAM_DELIMITER"
    "$KELTO_JOIN_PARAM_NAME=B"
    "$KELTO_JOIN_PARAM_ALIAS=t2"
    "$KELTO_JOIN_PARAM_JOIN_KEY=id"
    "$KELTO_JOIN_PARAM_OTHER_JOIN_KEY=cid"
    "$KELTO_JOIN_PARAM_TIME_STAMP="
    "$KELTO_JOIN_PARAM_OTHER_TIME_STAMP="
    "$KELTO_JOIN_PARAM_UPPER_TIME_STAMP="
    "$KELTO_JOIN_PARAM_JOINED_TO_NAME=A"
    "$KELTO_JOIN_PARAM_JOINED_TO_ALIAS=t1"
    "$KELTO_JOIN_PARAM_ONE_TO_ONE=false"
    "$KELTO_JOIN_PARAM_END";

TEST(MacrosTest, JoinedTableNamesRoundTrip) {
  // The arguments start with the join keys and time stamps, while the parsed tuple starts with the
  // name and alias. "id" goes in first but comes back at index 2, and "B" goes in sixth but comes
  // back at index 0.
  const auto block = Macros::make_table_name("id", "cid", "", "", "", "B", "t2",
                                             "A", "t1", false);
  EXPECT_EQ(block, BLOCK_B);
  // The "A" in front stands for the base table. The parser has to skip it, since no element of the
  // tuple reports it; the "A" at index 7 comes from the JOINED_TO_NAME field.
  const auto parsed = Macros::parse_table_name("A" + block);
  EXPECT_EQ(parsed,
            std::make_tuple(std::string("B"), std::string("t2"),
                            std::string("id"), std::string("cid"),
                            std::string(), std::string(), std::string(),
                            std::string("A"), std::string("t1"), false));

  // Three different time stamps are used so that a mix-up among indexes 4, 5 and 6 would show,
  // which the empty ones above cannot reveal.
  const auto one_to_one = Macros::make_table_name(
      "id", "cid", "ts", "ots", "uts", "B", "t2", "A", "t1", true);
  EXPECT_NE(one_to_one.find("$KELTO_JOIN_PARAM_ONE_TO_ONE=true"),
            std::string::npos);
  EXPECT_TRUE(std::get<9>(Macros::parse_table_name(one_to_one)));
  EXPECT_EQ(std::get<4>(Macros::parse_table_name(one_to_one)), "ts");
  EXPECT_EQ(std::get<5>(Macros::parse_table_name(one_to_one)), "ots");
  EXPECT_EQ(std::get<6>(Macros::parse_table_name(one_to_one)), "uts");

  // Only the lower-case text "true" counts as true. The five characters "=true" occur once in this
  // block, in the ONE_TO_ONE field, so find() reaches the right place.
  auto capital = one_to_one;
  capital.replace(capital.find("=true"), 5, "=True");
  EXPECT_FALSE(std::get<9>(Macros::parse_table_name(capital)));

  // Two blocks: the first block's fields are read.
  const auto second = Macros::make_table_name("k", "k", "", "", "", "C", "t3",
                                              "A", "t1", false);
  EXPECT_EQ(std::get<0>(Macros::parse_table_name("A" + block + second)), "B");
}

TEST(MacrosTest, MergingJoinedTableNames) {
  // The name passed is itself a joined-table name: a block for its base
  // table B0 comes first, then the whole name.
  const auto inner = Macros::make_table_name("x", "y", "", "", "", "Z", "t9",
                                             "B0", "t5", false);
  const auto name = "B" + inner;
  // The alias passed, "t2", does not appear in the new block. The inner block says that Z/t9 is
  // joined to B0/t5, so the new block names B0 with alias t5, and the inner join follows unchanged
  // as part of the whole name.
  const auto merged = Macros::make_table_name("id", "cid", "", "", "", name,
                                              "t2", "A", "t1", false);
  const auto expected = Macros::make_table_name("id", "cid", "", "", "", "B0",
                                                "t5", "A", "t1", false) +
                        name;
  EXPECT_EQ(merged, expected);

  // The joined-to name is a joined-table name: it comes first, then a block
  // for the table merged into its first block's joined-to table.
  const auto joined_to =
      "A" + Macros::make_table_name("q", "r", "", "", "", "Q", "t7", "A0", "t1",
                                    false);
  // Both "A" and "tx" give way to what the first block of joined_to records, A0 and t1. The new
  // block is appended at the end, so the blocks already there keep their place.
  const auto merged2 = Macros::make_table_name("id", "cid", "", "", "", "B",
                                               "t2", joined_to, "tx", false);
  EXPECT_EQ(merged2,
            joined_to + Macros::make_table_name("id", "cid", "", "", "", "B",
                                                "t2", "A0", "t1", false));
}

TEST(MacrosTest, MarkedColumnNames) {
  const auto marked = Macros::make_colname("T", "t1", "x");
  EXPECT_EQ(marked,
            "$KELTO_JOIN_PARAM_TABLE=T$KELTO_JOIN_PARAM_ALIAS=t1"
            "$KELTO_JOIN_PARAM_COLUMN=x$KELTO_JOIN_PARAM_END");
  // Marking is idempotent: a column that already carries markers comes back as it was, and the new
  // table "U" and alias "t2" are dropped.
  EXPECT_EQ(Macros::make_colname("U", "t2", marked), marked);

  using P = std::pair<std::string, std::string>;
  // The table inside the marker wins over the table argument. For an unmarked column the table
  // comes from the argument, as the next three cases show.
  EXPECT_EQ(Macros::parse_table_colname("anything", marked), P("T", "x"));
  EXPECT_EQ(Macros::parse_table_colname("T$KELTO_STAGING_TABLE_NUM3", "x"),
            P("T", "x"));
  const auto p = "P" + Macros::make_table_name("k", "k", "", "", "", "Q", "t2",
                                               "P0", "t1", false);
  // For a joined-table name the result is the joined-to table of the block, P0, and not the text
  // in front of it, P.
  EXPECT_EQ(Macros::parse_table_colname(p, "x"), P("P0", "x"));
  EXPECT_EQ(Macros::parse_table_colname("T", "x"), P("T", "x"));

  // A marked name inside other text.
  EXPECT_EQ(Macros::parse_table_colname("", "SUM(" + marked + ") + 1"),
            P("T", "SUM(x) + 1"));

  // Values may hold "=", and end at the next marker.
  EXPECT_EQ(Macros::get_param("$KELTO_JOIN_PARAM_NAME=a=b$KELTO_JOIN_PARAM_END",
                              "$KELTO_JOIN_PARAM_NAME"),
            "a=b");
  // The key may be given with or without its "="; both forms give the same value.
  EXPECT_EQ(Macros::get_param("$KELTO_JOIN_PARAM_NAME=a=b$KELTO_JOIN_PARAM_END",
                              "$KELTO_JOIN_PARAM_NAME="),
            "a=b");
  // The shared prefix "$KELTO_JOIN_PARAM" is enough to end a value, even when no known field name
  // follows it. The value is therefore "ab" and not the rest of the text.
  EXPECT_EQ(Macros::get_param("$KELTO_JOIN_PARAM_NAME=ab$KELTO_JOIN_PARAMcd",
                              "$KELTO_JOIN_PARAM_NAME"),
            "ab");
  // A key the name lacks gives an empty value.
  EXPECT_EQ(Macros::get_param("plain", "$KELTO_JOIN_PARAM_NAME"), "");
  // An unterminated marked column runs to the end of the text.
  EXPECT_EQ(Macros::parse_table_colname(
                "", "$KELTO_JOIN_PARAM_TABLE=T$KELTO_JOIN_PARAM_COLUMN=x"),
            P("T", "x"));
}

TEST(MacrosTest, TableNamesAndJoinKeys) {
  // The base name comes first, then the NAME field of each block in order. The joined-to names are
  // not listed again, and the population marker stays on the base name.
  const auto name = "P$KELTO_POPULATION" +
                    Macros::make_table_name("k", "k", "", "", "", "A", "t2",
                                            "P$KELTO_POPULATION", "t1", false) +
                    Macros::make_table_name("j", "j", "", "", "", "B", "t3",
                                            "P$KELTO_POPULATION", "t1", false);
  EXPECT_EQ(Macros::extract_table_names(name),
            (std::vector<std::string>{"P$KELTO_POPULATION", "A", "B"}));
  // An empty name gives one empty entry, not an empty list, so a caller that reads the first
  // element finds one.
  EXPECT_EQ(Macros::extract_table_names(""), (std::vector<std::string>{""}));
  EXPECT_EQ(Macros::extract_table_names("T"), (std::vector<std::string>{"T"}));

  EXPECT_EQ(Macros::parse_join_key_name(
                "$KELTO_MULTIPLE_JOIN_KEYS_BEGINa$KELTO_JOIN_KEY_SEPb"
                "$KELTO_JOIN_KEY_SEPc$KELTO_MULTIPLE_JOIN_KEYS_END"),
            (std::vector<std::string>{"a", "b", "c"}));
  // Without the closing marker the text is not taken for a list of keys and comes back whole as a
  // single name.
  EXPECT_EQ(Macros::parse_join_key_name("$KELTO_MULTIPLE_JOIN_KEYS_BEGINa"),
            (std::vector<std::string>{"$KELTO_MULTIPLE_JOIN_KEYS_BEGINa"}));
  EXPECT_EQ(Macros::remove_staging_table_num("T$KELTO_STAGING_TABLE_NUM12"),
            "T");
  EXPECT_EQ(Macros::remove_staging_table_num("T"), "T");
}

TEST(MacrosTest, RemovingTagsGivesReadableNames) {
  // Everything from "__mapping_" onwards is cut, so a name that starts with it becomes empty, and
  // a name without it is unchanged.
  const std::vector<std::pair<std::string, std::string>> mappings = {
      {"__mapping_x", ""}, {"age__mapping_avg", "age"}, {"age", "age"}};
  for (const auto& [in, out] : mappings) {
    EXPECT_EQ(Macros::remove_mappings(in), out);
  }
  EXPECT_EQ(Macros::remove_population("P$KELTO_POPULATION"), "P");
  EXPECT_EQ(Macros::remove_text_field("P$KELTO_TEXT_FIELDcomment"), "P");
  // The offset is cut only when the name also has the generated time stamp marker, which itself
  // stays. The next case has the offset without that marker and is left alone.
  EXPECT_EQ(
      Macros::remove_time_diff("$KELTO_GENERATED_TSts$KELTO_DIFFSTR + 7 days"),
      "$KELTO_GENERATED_TSts");
  EXPECT_EQ(Macros::remove_time_diff("ts$KELTO_DIFFSTR + 7 days"),
            "ts$KELTO_DIFFSTR + 7 days");
  EXPECT_EQ(Macros::remove_email("$KELTO_EMAIL_DOMAINmail$KELTO_EMAIL_END"),
            "mail");
  // A missing end marker is tolerated here, in contrast to parse_join_key_name, which then returns
  // its input whole.
  EXPECT_EQ(Macros::remove_email("$KELTO_EMAIL_DOMAINmail"), "mail");
  // The replacement value 42 disappears together with the markers; only the column name between
  // the first two markers is left.
  EXPECT_EQ(Macros::remove_imputation(
                "$KELTO_IMPUTATION_BEGINage$KELTO_IMPUTATION_REPLACEMENT42"
                "$KELTO_IMPUTATION_END"),
            "age");
  EXPECT_EQ(Macros::remove_imputation("$KELTO_DUMMY_BEGINage$KELTO_DUMMY_END"),
            "age");
  EXPECT_EQ(Macros::remove_imputation("$KELTO_IMPUTATION_BEGINage"), "age");
  EXPECT_EQ(
      Macros::remove_substring("$KELTO_SUBSTRINGzip$KELTO_BEGIN1$KELTO_LENGTH3"
                               "$KELTO_CLOSE_BRACKET"),
      "zip");
  EXPECT_EQ(Macros::remove_substring("zip"), "zip");
  EXPECT_EQ(Macros::remove_seasonal("$KELTO_WEEKDAY_BEGINts$KELTO_WEEKDAY_END"),
            "ts");
  // Four kinds of markers are nested here, and a single call has to remove every pair.
  EXPECT_EQ(Macros::remove_seasonal(
                "$KELTO_HOUR_BEGIN$KELTO_MINUTE_BEGIN$KELTO_MONTH_BEGIN"
                "$KELTO_YEAR_BEGINts$KELTO_YEAR_END$KELTO_MONTH_END"
                "$KELTO_MINUTE_END$KELTO_HOUR_END"),
            "ts");

  const auto text = "COUNT(" + Macros::make_colname("T", "t1", "x") + ") > " +
                    Macros::make_colname("U", "t2", "y") + " AND z";
  EXPECT_EQ(Macros::remove_colnames(text), "COUNT(x) > y AND z");
  // A marker with a table but no column leaves nothing to show, so the whole text becomes empty.
  EXPECT_EQ(Macros::remove_colnames("$KELTO_JOIN_PARAM_TABLE=T"), "");

  EXPECT_EQ(Macros::modify_colnames(
                {"a", "b"}, [](const std::string& s) { return s + "!"; }),
            (std::vector<std::string>{"a!", "b!"}));
}

TEST(MacrosTest, ColumnImportancesMoveToCleanNames) {
  // The maker is built with 2 and 1, and index 2 below is expected as the first entry of the
  // second factor list, so the indexes run on from the first list into the second.
  schema::ImportanceMaker maker(2, 1);
  maker.add_to_importances(
      schema::ColumnDescription("[PERIPHERAL]", "T",
                                "$KELTO_EMAIL_DOMAINm$KELTO_EMAIL_END"),
      0.25);
  // This is the cleaned form of the column above, so the two entries fall on one key: 0.25 + 0.5 =
  // 0.75. These values are exact in binary, which is why the maps can be compared with ==.
  maker.add_to_importances(schema::ColumnDescription("[PERIPHERAL]", "T", "m"),
                           0.5);
  maker.add_to_importances(
      schema::ColumnDescription("[POPULATION]", "P$KELTO_POPULATION", "a"),
      1.0);
  maker.add_to_importance_factors(2, 3.0);

  const auto result = Macros::modify_column_importances(
      maker, [](const std::string& c, const std::string& alias) {
        // These columns carry no alias marker, so the function is given an empty alias.
        EXPECT_EQ(alias, "");
        return c;
      });
  const std::map<schema::ColumnDescription, double> expected = {
      {schema::ColumnDescription("[PERIPHERAL]", "T", "m"), 0.75},
      {schema::ColumnDescription("[POPULATION]", "P", "a"), 1.0}};
  EXPECT_EQ(result.importances(), expected);
  EXPECT_EQ(result.importance_factors1(), maker.importance_factors1());
  EXPECT_EQ(result.importance_factors2(), (std::vector<double>{3.0}));
  // The given maker is untouched.
  EXPECT_EQ(maker.importances().size(), 3u);

  // The function renders the cleaned column.
  const auto quoted = Macros::modify_column_importances(
      maker,
      [](const std::string& c, const std::string&) { return "\"" + c + "\""; });
  // The key contains the quotes, so the function is applied to the name after the email markers
  // are gone and its return value becomes the new column name.
  EXPECT_EQ(quoted.importances().count(
                schema::ColumnDescription("[PERIPHERAL]", "T", "\"m\"")),
            1u);
}

}  // namespace
