// Tests of src/helpers/Placeholder.hpp: reads a pipelines data model; a leaf
// has only empty lists; reports faults in reading order.

#include "helpers/Placeholder.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include "support/TextChecks.hpp"

namespace {

using kelto::test::error_of;
using kelto::test::parse_object;

// A pipeline's data model: the population joins orders (with a memory
// bound given by an upper time stamp) and customers, and orders joins items.
const char* data_model = R"({
  "name_": "population",
  "categorical_": ["segment"], "join_keys_": ["cid"], "numerical_": ["age"],
  "targets_": ["churn"], "time_stamps_": ["ts"], "text_": [], "discrete_": [],
  "allow_lagged_targets_": [false, true],
  "join_keys_used_": ["cid", "cid"],
  "other_join_keys_used_": ["cid", "id"],
  "time_stamps_used_": ["ts", ""],
  "other_time_stamps_used_": ["ts", ""],
  "upper_time_stamps_used_": ["upper_ts", ""],
  "propositionalization_": [false, true],
  "relationship_": ["many-to-many", "many-to-one"],
  "joined_tables_": [
    {"name_": "orders", "join_keys_": ["cid", "oid"],
     "numerical_": ["amount"], "time_stamps_": ["ts", "upper_ts"],
     "allow_lagged_targets_": [false], "join_keys_used_": ["oid"],
     "other_join_keys_used_": ["oid"], "time_stamps_used_": [""],
     "other_time_stamps_used_": [""], "upper_time_stamps_used_": [""],
     "propositionalization_": [false],
     "joined_tables_": [{"name_": "items", "numerical_": ["price"]}]},
    {"name_": "customers", "join_keys_": ["id"], "text_": ["comment"]}
  ]})";

// Parses the sample model once and follows it down each branch: population to orders to items, and
// population to customers. The read-back at the end relies on the same object, so a field that is
// read but not written would show up there as an inequality.
TEST(PlaceholderTest, ReadsAPipelinesDataModel) {
  const helpers::Placeholder p(*parse_object(data_model));
  EXPECT_EQ(p.name_, "population");
  EXPECT_EQ(p.categorical_, (std::vector<std::string>{"segment"}));
  EXPECT_EQ(p.join_keys_, (std::vector<std::string>{"cid"}));
  EXPECT_EQ(p.numerical_, (std::vector<std::string>{"age"}));
  EXPECT_EQ(p.targets_, (std::vector<std::string>{"churn"}));
  EXPECT_EQ(p.time_stamps_, (std::vector<std::string>{"ts"}));
  EXPECT_EQ(p.allow_lagged_targets_, (std::vector<bool>{false, true}));
  EXPECT_EQ(p.propositionalization_, (std::vector<bool>{false, true}));
  // The "used" lists run parallel to joined_tables_: entry 0 belongs to orders and entry 1 to
  // customers. A join without an upper time stamp still needs its entry, or the lengths would no
  // longer match.
  EXPECT_EQ(p.upper_time_stamps_used_,
            (std::vector<std::string>{"upper_ts", ""}));
  // ASSERT rather than EXPECT, because the lines below index into the list and must not run if it
  // is too short.
  ASSERT_EQ(p.joined_tables_.size(), 2u);
  const auto& orders = p.joined_tables_[0];
  EXPECT_EQ(orders.name_, "orders");
  EXPECT_EQ(orders.time_stamps_, (std::vector<std::string>{"ts", "upper_ts"}));
  ASSERT_EQ(orders.joined_tables_.size(), 1u);
  EXPECT_EQ(orders.joined_tables_[0].name_, "items");
  // The items object gives only a name and numerical_; the lists it leaves out are read as empty.
  EXPECT_TRUE(orders.joined_tables_[0].joined_tables_.empty());
  EXPECT_EQ(p.joined_tables_[1].text_, (std::vector<std::string>{"comment"}));

  // Passes by not throwing. The names cover the tables below the root; the root's own name,
  // population, is not among them and need not be.
  p.check_data_model({"orders", "customers", "items"}, true);
  // The flags come back in the order of the names passed in, not in tree order. Only customers is
  // true, because entry 1 of the population's allow_lagged_targets_ is true.
  EXPECT_EQ(p.infer_needs_targets({"orders", "customers", "items"}),
            (std::vector<bool>{false, true, false}));

  // Writing and reading back gives an equal tree; all sixteen keys.
  const auto obj = p.to_json_obj();
  // The outer JSON object above has seventeen keys, so the written text is not a copy of the
  // input; the round trip is judged by comparing Placeholder objects.
  EXPECT_EQ(obj->size(), 16u);
  EXPECT_EQ(helpers::Placeholder(*obj), p);
}

TEST(PlaceholderTest, ALeafHasOnlyEmptyLists) {
  const helpers::Placeholder leaf(*parse_object(R"({"name_": "T"})"));
  // The second argument decides whether a root without joined tables is an error: false accepts
  // the leaf, true rejects it with the message below.
  leaf.check_data_model({}, false);
  EXPECT_EQ(error_of([&] { leaf.check_data_model({}, true); }),
            "The population placeholder contains no joined tables!");
  const auto obj = leaf.to_json_obj();
  EXPECT_EQ(obj->size(), 16u);
  for (const auto& key : obj->getNames()) {
    if (key != "name_") {
      // getArray gives a null pointer for a value that is not an array, so the ASSERT has to stop
      // the test before the size is read.
      ASSERT_TRUE(obj->getArray(key)) << key;
      EXPECT_EQ(obj->getArray(key)->size(), 0u) << key;
    }
  }
}

TEST(PlaceholderTest, ReportsFaultsInReadingOrder) {
  // Each entry pairs a JSON text with the one message expected from it. Several texts hold more
  // than one fault, which pins the order of the checks: lagged targets, join keys, other join
  // keys, time stamps, other time stamps, upper time stamps. With two joined tables, three lagged
  // flags and one join key, for instance, the flags are reported. A missing list counts as length
  // 0, so leaving one out gives a length error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The joined table's fault comes before the parent's missing name.
      {R"({"joined_tables_": [{"name_": "A", "allow_lagged_targets_": [true]}],
           "allow_lagged_targets_": [false]})",
       "Length of 'allow lagged targets' does not match length of joined "
       "tables (expected: 0, got: 1)."},
      {R"({"joined_tables_": [{"name_": "A"}], "allow_lagged_targets_": [false],
           "join_keys_used_": ["a"], "other_join_keys_used_": ["a"],
           "time_stamps_used_": [""], "other_time_stamps_used_": [""],
           "upper_time_stamps_used_": [""]})",
       "Value named 'name_' not found!"},
      // A joined_tables_ that is not an array means no joined tables.
      {R"({"name_": "P", "joined_tables_": "x", "allow_lagged_targets_": [true]})",
       "Length of 'allow lagged targets' does not match length of joined "
       "tables (expected: 0, got: 1)."},
      {R"({"name_": "P", "joined_tables_": [{"name_": "A"}, {"name_": "B"}],
           "allow_lagged_targets_": [false, false], "join_keys_used_": ["a"],
           "other_join_keys_used_": ["a", "b"], "time_stamps_used_": ["", ""],
           "other_time_stamps_used_": ["", ""],
           "upper_time_stamps_used_": ["", ""]})",
       "Error: Length of join keys used does not match length of joined "
       "tables!"},
      {R"({"name_": "P", "joined_tables_": [{"name_": "A"}, {"name_": "B"}],
           "allow_lagged_targets_": [false, false, false],
           "join_keys_used_": ["a"]})",
       "Length of 'allow lagged targets' does not match length of joined "
       "tables (expected: 2, got: 3)."},
      {R"({"name_": "P", "joined_tables_": [{"name_": "A"}],
           "allow_lagged_targets_": [false], "join_keys_used_": ["a"],
           "other_join_keys_used_": []})",
       "Error: Length of other join keys used does not match length of "
       "joined tables!"},
      {R"({"name_": "P", "joined_tables_": [{"name_": "A"}],
           "allow_lagged_targets_": [false], "join_keys_used_": ["a"],
           "other_join_keys_used_": ["a"]})",
       "Error: Length of time stamps used does not match length of joined "
       "tables!"},
      {R"({"name_": "P", "joined_tables_": [{"name_": "A"}],
           "allow_lagged_targets_": [false], "join_keys_used_": ["a"],
           "other_join_keys_used_": ["a"], "time_stamps_used_": [""]})",
       "Error: Length of other time stamps used does not match length of "
       "joined tables!"},
      {R"({"name_": "P", "joined_tables_": [{"name_": "A"}],
           "allow_lagged_targets_": [false], "join_keys_used_": ["a"],
           "other_join_keys_used_": ["a"], "time_stamps_used_": [""],
           "other_time_stamps_used_": [""]})",
       "Error: Length of upper time stamps used does not match length of "
       "joined tables!"},
      {R"({"name_": "P", "numerical_": "x"})",
       "Array named 'numerical_' not found!"},
  };
  for (const auto& [json, msg] : cases) {
    // Parsing happens inside the lambda too, so malformed JSON in a case would appear as a wrong
    // message.
    EXPECT_EQ(error_of([&] { helpers::Placeholder p(*parse_object(json)); }),
              msg)
        << json;
  }
  // Here joined_tables_ is an array, but its element is a number and not an object. The failure is
  // Poco's exception for dereferencing a null pointer, so the test checks the type and not a text.
  EXPECT_THROW(helpers::Placeholder(
                   *parse_object(R"({"name_": "P", "joined_tables_": [1]})")),
               Poco::NullPointerException);
}

// Builds a tree node through the memberwise constructor, without JSON. The column lists are not
// set and stay empty.
helpers::Placeholder node(const std::string& _name,
                          const std::vector<helpers::Placeholder>& _joined,
                          const std::vector<bool>& _lagged,
                          const std::vector<bool>& _prop = {}) {
  // One empty string per joined table gives all five "used" lists a fitting length, so _lagged is
  // the only list a caller can get wrong.
  const std::vector<std::string> e(_joined.size(), "");
  return helpers::Placeholder(_lagged, _joined, e, _name, e, e, _prop, e, e);
}

TEST(PlaceholderTest, MemberwiseTreesAreChecked) {
  // propositionalization_ may have any length.
  const auto b = node("B", {}, {});
  const auto a = node("A", {b}, {false}, {true, true, true});
  const auto c = node("C", {}, {});
  // The tree is P over A and C, with B below A. P joins A with lagged targets and C without.
  const auto root = node("P", {a, c}, {true, false});
  EXPECT_TRUE(root.categorical_.empty());

  // Both B and C are missing from the names. B is reported because the walk goes down through A
  // before it reaches C.
  EXPECT_EQ(error_of([&] { root.check_data_model({"A"}, true); }),
            "Placeholder 'B' is contained in the relational tree, but not "
            "among the peripheral placeholders!");

  // A needs targets because P's first flag is true. B stays false: the flag covers the joined
  // table itself and not the tables below it.
  EXPECT_EQ(root.infer_needs_targets({"A", "B", "C"}),
            (std::vector<bool>{true, false, false}));

  // B joined twice, once with lagged targets.
  const auto a2 = node("A", {b}, {true});
  // B is reached through A with flag true and directly from P with flag false. One lagged join is
  // enough, so B is true whatever the other join says.
  const auto root2 = node("P", {a2, b}, {false, false});
  EXPECT_EQ(root2.infer_needs_targets({"A", "B"}),
            (std::vector<bool>{false, true}));

  // A table of the tree that is absent from the names is an error here as well, not skipped.
  EXPECT_EQ(error_of([&] {
              root.infer_needs_targets({"B", "C"});
            }),
            "Peripheral placeholder named 'A' not found!");

  // The constructor itself throws, with the same text as for JSON input, so a node whose flags do
  // not match its joined tables never comes into being.
  EXPECT_EQ(error_of([&] { node("P", {a}, {}); }),
            "Length of 'allow lagged targets' does not match length of joined "
            "tables (expected: 1, got: 0).");
}

}  // namespace
