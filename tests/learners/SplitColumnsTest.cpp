// The columns that a split of the tree learners reads: checks of stored
// trees and the importances they credit.
#include "learners/SplitColumns.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "learners/CopyingPtr.hpp"

namespace {

using learners::enums::DataUsed;

// Each kind of column that a table has occurs once, so position 0 is valid and position 1 is out
// of range. The peripheral table has no text column, and the population has no time stamp; the
// tests below rely on these gaps.
const schema::Schema peripheral({"pc"}, {"pd"}, {"id"}, "P", {"pn"}, {}, {},
                                {"pt"}, {}, {});
const schema::Schema population({"oc"}, {"od"}, {"id"}, "O", {"on"}, {"y"},
                                {"ot"}, {}, {}, {});

// Credits one split with an importance of 1.0 and flattens the outcome into a map, so that a test
// can compare all credits at once. Columns appear under marker, table and name, as in
// "[PERIPHERAL]P.pn".
std::map<std::string, double> credited(const DataUsed _kind, const size_t _i,
                                       const size_t _j) {
  // Makes room for two subfeatures, so index 1 is the last that can be credited here.
  schema::ImportanceMaker maker(2, 0);
  learners::credit_split(peripheral, population, _kind, _i, _j, 1.0, &maker);
  std::map<std::string, double> result;
  for (const auto& [desc, value] : maker.importances()) {
    result[desc.marker_ + desc.table_ + "." + desc.name_] = value;
  }
  // Subfeatures are credited by index in a separate vector rather than by column description. Zero
  // entries are left out, so an untouched subfeature does not show up in the comparison.
  for (size_t k = 0; k < maker.importance_factors1().size(); ++k) {
    if (maker.importance_factors1()[k] != 0.0) {
      result["subfeature " + std::to_string(k)] =
          maker.importance_factors1()[k];
    }
  }
  return result;
}

TEST(SplitColumns, ASplitCreditsItsColumnsInEqualShares) {
  using Credits = std::map<std::string, double>;
  EXPECT_EQ(credited(DataUsed::numerical_input_is_nan, 0, 0),
            (Credits{{"[PERIPHERAL]P.pn", 1.0}}));
  // A split that compares two columns halves the importance: 1.0 / 2 = 0.5 for each table's
  // column, so the total stays 1.0.
  EXPECT_EQ(credited(DataUsed::same_units_discrete_ts, 0, 0),
            (Credits{{"[PERIPHERAL]P.pd", 0.5}, {"[POPULATION]O.od", 0.5}}));
  EXPECT_EQ(credited(DataUsed::text_output, 0, 0),
            (Credits{{"[POPULATION]O.ot", 1.0}}));
  EXPECT_EQ(credited(DataUsed::subfeatures, 1, 0),
            (Credits{{"subfeature 1", 1.0}}));
  // A value outside the known kinds credits nothing and does not throw.
  EXPECT_EQ(credited(static_cast<DataUsed>(99), 0, 0), Credits{});
}

TEST(SplitColumns, AColumnTheSchemasLackFailsBeforeAnythingIsCredited) {
  schema::ImportanceMaker maker;
  // The population has no time stamp: the window credits neither table.
  EXPECT_THROW(
      learners::credit_split(peripheral, population,
                             DataUsed::time_stamps_window, 0, 0, 1.0, &maker),
      std::out_of_range);
  // Both columns must be looked up before the first credit is written. Otherwise the peripheral
  // time stamp, which exists, would keep its share after the throw.
  EXPECT_TRUE(maker.importances().empty());
}

TEST(SplitColumns, StoredSplitsFitOnlyWhatTheSchemasHold) {
  struct Case {
    DataUsed kind;
    size_t i;
    size_t j;
    bool fits;
  };
  // The last argument of split_fits below is the number of subfeatures, 3, so subfeature 2 fits
  // and 3 does not. For the column kinds, a single position past the table's one column is enough
  // to reject the split, as with j = 1 for same_units_numerical.
  const Case cases[] = {
      {DataUsed::categorical_input, 0, 0, true},
      {DataUsed::categorical_output, 1, 0, false},
      {DataUsed::same_units_numerical, 0, 1, false},
      {DataUsed::same_units_categorical, 0, 0, true},
      {DataUsed::subfeatures, 2, 0, true},
      {DataUsed::subfeatures, 3, 0, false},
      {DataUsed::time_stamps_window, 0, 0, true},
      {static_cast<DataUsed>(99), 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(learners::split_fits(peripheral, population, c.kind, c.i, c.j, 3),
              c.fits)
        << static_cast<int>(c.kind) << " " << c.i << " " << c.j;
  }
  EXPECT_FALSE(learners::split_columns(peripheral, population,
                                       static_cast<DataUsed>(99), 0, 0));
}

// Holds a pointer to its own type, so CopyingPtr has to accept a type that is still incomplete
// where the member is declared.
struct Node {
  int value = 0;
  learners::CopyingPtr<Node> child;
};

TEST(CopyingPtr, ACopyOwnsItsOwnObjectsAndMayTakeAPartOfItself) {
  // Builds the chain 1 -> 2 -> 3. Changing the copy's second node must leave the root's at 2, and
  // the third node must have been copied along with it.
  Node root{
      1, std::make_unique<Node>(Node{2, std::make_unique<Node>(Node{3, {}})})};
  Node copy = root;
  copy.child->value = 20;
  EXPECT_EQ(root.child->value, 2);
  EXPECT_EQ(copy.child->child->value, 3);
  EXPECT_NE(copy.child.get(), root.child.get());

  // The child of the child replaces the child that holds it.
  root.child = root.child->child;
  // The source of the assignment lives inside the object being replaced. The new value has to be
  // secured before the old child is destroyed, or node 3 would be read after node 2 had freed it.
  EXPECT_EQ(root.child->value, 3);
  EXPECT_FALSE(root.child->child);
}

}  // namespace
