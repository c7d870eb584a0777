// Tests of src/schema/ImportanceMaker.hpp: orders by marker table name; adds
// normalises and moves; factors across both vectors.

#include "schema/ImportanceMaker.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using schema::ColumnDescription;
using schema::ImportanceMaker;

TEST(ColumnDescriptionTest, OrdersByMarkerTableName) {
  // The marker decides before the table: "[PERIPHERAL]" sorts first although its table B comes
  // after A. The next pairs show the table deciding before the name, and a name sorting before a
  // longer one that begins with it.
  EXPECT_LT(ColumnDescription("[PERIPHERAL]", "B", "a"),
            ColumnDescription("[POPULATION]", "A", "a"));
  EXPECT_LT(ColumnDescription("[PERIPHERAL]", "A", "z"),
            ColumnDescription("[PERIPHERAL]", "B", "a"));
  EXPECT_LT(ColumnDescription("[PERIPHERAL]", "A", "a"),
            ColumnDescription("[PERIPHERAL]", "A", "ab"));
  const ColumnDescription d("[POPULATION]", "T", "c");
  Poco::JSON::Object::Ptr obj = d.to_json_obj();
  EXPECT_EQ(obj->getValue<std::string>("marker_"), "[POPULATION]");
  EXPECT_EQ(obj->getValue<std::string>("table_"), "T");
  EXPECT_EQ(obj->getValue<std::string>("name_"), "c");
  // A description written to JSON and read back must equal the original.
  EXPECT_EQ(ColumnDescription(*obj), d);
  // With one key gone, reading must fail and name that key.
  obj->remove("table_");
  try {
    ColumnDescription x(*obj);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Value named 'table_' not found!");
  }
}

TEST(ImportanceMakerTest, AddsNormalisesAndMoves) {
  ImportanceMaker maker;
  const ColumnDescription a("[PERIPHERAL]", "T", "a");
  const ColumnDescription b("[PERIPHERAL]", "T", "b");
  maker.add_to_importances(a, 0.25);
  // A second add to the same column is summed, not stored over the first: 0.25 + 0.5 = 0.75.
  maker.add_to_importances(a, 0.5);
  EXPECT_DOUBLE_EQ(maker.importances().at(a), 0.75);

  ImportanceMaker n;
  n.add_to_importances(a, 2.0);
  n.add_to_importances(b, -2.0);
  // Each value is divided by the sum of the absolute values, |2| + |-2| = 4, which gives 0.5 and
  // -0.5. The plain sum would be 0 here.
  n.normalize();
  EXPECT_DOUBLE_EQ(n.importances().at(a), 0.5);
  EXPECT_DOUBLE_EQ(n.importances().at(b), -0.5);
  n.multiply(4.0);
  EXPECT_DOUBLE_EQ(n.importances().at(b), -2.0);

  ImportanceMaker zero;
  zero.add_to_importances(a, 0.0);
  // A total of zero leaves the values as they are; dividing by it would give NaN.
  zero.normalize();
  EXPECT_EQ(zero.importances().at(a), 0.0);
  ImportanceMaker empty;
  empty.normalize();
  EXPECT_TRUE(empty.importances().empty());

  ImportanceMaker merged;
  merged.merge(n.importances());
  // Merging adds as well: a stands at 0.5 * 4 = 2 in n, and two merges make 4.
  merged.merge(n.importances());
  EXPECT_DOUBLE_EQ(merged.importances().at(a), 4.0);
}

TEST(ImportanceMakerTest, FactorsAcrossBothVectors) {
  ImportanceMaker maker(2, 2);
  maker.add_to_importance_factors(1, 1.0);
  // The index runs on through both vectors: 3 lies past the two factors of the first, so it lands
  // at 3 - 2 = 1 in the second.
  maker.add_to_importance_factors(3, 2.0);
  EXPECT_EQ(maker.importance_factors1(), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(maker.importance_factors2(), (std::vector<double>{0.0, 2.0}));
  try {
    maker.add_to_importance_factors(4, 1.0);
    FAIL();
  } catch (const std::out_of_range& e) {
    // Index 4 becomes 2 in a vector of size 2. The text is the one libstdc++ gives for vector::at,
    // so another standard library would word it differently.
    EXPECT_STREQ(e.what(),
                 "vector::_M_range_check: __n (which is 2) >= this->size() "
                 "(which is 2)");
  }
  EXPECT_EQ(maker.importance_factors2(), (std::vector<double>{0.0, 2.0}));
}

TEST(ImportanceMakerTest, TransfersRetrievesAndFillsZeros) {
  ImportanceMaker maker;
  maker.add_to_importances(ColumnDescription("[POPULATION]", "T", "x"), 1.0);
  maker.add_to_importances(ColumnDescription("[PERIPHERAL]", "T", "x"), 2.0);
  // The population entry is added to the peripheral entry of the same table and column, 1 + 2 = 3,
  // and then removed, which leaves one entry.
  maker.transfer_population();
  ASSERT_EQ(maker.importances().size(), 1u);
  EXPECT_DOUBLE_EQ(
      maker.importances().at(ColumnDescription("[PERIPHERAL]", "T", "x")), 3.0);

  const ColumnDescription d1("[PERIPHERAL]", "S", "1");
  const ColumnDescription d2("[PERIPHERAL]", "S", "2");
  maker.add_to_importances(d2, 0.3);
  // Retrieving takes the value out. The column d1 has none and gives 0, d2 gives 0.3 the first
  // time and 0 when it is asked for again.
  EXPECT_EQ(maker.retrieve_kite_span({d1, d2, d2}),
            (std::vector<double>{0.0, 0.3, 0.0}));
  EXPECT_EQ(maker.importances().count(d2), 0u);

  const schema::Schema schema({"c"}, {}, {"k"}, "ignored", {"n"}, {"y"}, {},
                              {"ts"}, {"uf"}, {});
  ImportanceMaker z;
  z.add_to_importances(ColumnDescription("[POPULATION]", "P", "c"), 0.4);
  // The columns n and ts are added at zero, while c keeps its 0.4. No entry appears for k, y or
  // uf.
  z.fill_zeros(schema, "P", true);
  const std::map<ColumnDescription, double> expected = {
      {ColumnDescription("[POPULATION]", "P", "c"), 0.4},
      {ColumnDescription("[POPULATION]", "P", "n"), 0.0},
      {ColumnDescription("[POPULATION]", "P", "ts"), 0.0}};
  EXPECT_EQ(z.importances(), expected);

  // The entry for n is merged into c and disappears, so three entries become two.
  z.transfer(ColumnDescription("[POPULATION]", "P", "n"),
             ColumnDescription("[POPULATION]", "P", "c"));
  EXPECT_EQ(z.importances().size(), 2u);
  // A source without an entry changes nothing, and no entry is created for it.
  z.transfer(ColumnDescription("[POPULATION]", "P", "none"),
             ColumnDescription("[POPULATION]", "P", "c"));
  EXPECT_EQ(z.importances().size(), 2u);
}

}  // namespace
