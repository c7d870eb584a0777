// The base of the tree learners' trees: a stored tree reads the keys it
// writes, a missing key is named, and a tree that knows no tables says that
// it has not been fitted.
#include "learners/TreeBase.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jsonutils/JSON.hpp"

namespace {

/// The one setting the base reads.
struct Settings {
  // Keeps its default in these tests; the settings are handed to each constructor and are not part
  // of the keys checked below.
  double delta_t_ = 0.0;
};

/// A tree of nothing but the base: its JSON holds only the base's keys.
class BareTree : public learners::TreeBase<Settings> {
 public:
  // Gives a tree that knows no tables yet, the state check_fitted() must reject.
  BareTree(const std::shared_ptr<const Settings>& _settings,
           const size_t _peripheral_used)
      : TreeBase(_settings, _peripheral_used) {}

  // Restores a tree from its JSON and throws if a key is missing, which message_of() relies on.
  BareTree(const std::shared_ptr<const Settings>& _settings,
           const Poco::JSON::Object& _obj)
      : TreeBase(_settings, _obj) {}

  using TreeBase::check_fitted;
  using TreeBase::set_tables;
  using TreeBase::write_json;

  // Writes the inherited member directly, so a test can give the tree an intercept without fitting
  // it.
  void set_intercept(const double _intercept) { intercept_ = _intercept; }

  // Turns the tree into text, so two trees can be compared in everything the base writes, schemas
  // included.
  std::string json() const {
    Poco::JSON::Object obj;
    write_json(&obj);
    return jsonutils::JSON::stringify(obj);
  }
};

// Puts the table's name into every column name, so exchanging the input and output schemas would
// change the JSON.
schema::Schema table(const std::string& _name) {
  return schema::Schema({_name + "_c"}, {_name + "_d"}, {_name + "_jk"}, _name,
                        {_name + "_n"}, {}, {_name + "_t"}, {_name + "_ts"}, {},
                        {});
}

// Stands in for a fit by setting the base's state by hand. The intercept and rate are exact in
// binary (-1.25 and 0.375 = 3/8), so they can be compared for equality after passing through text.
BareTree fitted_tree() {
  BareTree tree(std::make_shared<const Settings>(), 2);
  tree.set_tables(table("peripheral"), table("population"));
  tree.set_intercept(-1.25);
  tree.set_update_rate(0.375);
  return tree;
}

// Returns the error met while reading a tree, or an empty string if the object was read without
// one.
std::string message_of(const Poco::JSON::Object& _obj) {
  try {
    BareTree tree(std::make_shared<const Settings>(), _obj);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(TreeBase, AStoredTreeReadsTheKeysItWrites) {
  const auto tree = fitted_tree();
  const auto obj = jsonutils::JSON::parse_object(tree.json());
  const BareTree read(std::make_shared<const Settings>(), *obj);
  // Compares the whole text first, which also covers schema columns that the single checks below
  // leave out.
  EXPECT_EQ(read.json(), tree.json());
  EXPECT_EQ(read.peripheral_used(), 2u);
  EXPECT_EQ(read.intercept(), -1.25);
  EXPECT_EQ(read.update_rate(), 0.375);
  // Has to be an ASSERT: the next lines dereference both schemas, and a tree may have none.
  ASSERT_TRUE(read.input() && read.output());
  EXPECT_EQ(read.input()->name_, "peripheral");
  EXPECT_EQ(read.output()->name_, "population");
}

TEST(TreeBase, EachMissingKeyIsNamed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"input_", "Object named 'input_' not found!"},
      {"intercept_", "Value named 'intercept_' not found!"},
      {"output_", "Object named 'output_' not found!"},
      {"peripheral_used_", "Value named 'peripheral_used_' not found!"},
      {"update_rate_", "Value named 'update_rate_' not found!"}};
  for (const auto& [key, message] : cases) {
    // Starts from a complete object in each round, so exactly one key is missing and the message
    // can only be about that key.
    Poco::JSON::Object obj(
        *jsonutils::JSON::parse_object(fitted_tree().json()));
    // Confirms that the tree really writes the key; otherwise removing it would change nothing and
    // the case would prove little.
    ASSERT_TRUE(obj.has(key)) << key;
    obj.remove(key);
    EXPECT_EQ(message_of(obj), message) << key;
  }
}

TEST(TreeBase, ATreeWithoutItsTablesOrItsOwnPartsHasNotBeenFitted) {
  // Catches only std::runtime_error, so an error of another type escapes and fails the test. An
  // empty string means that the tree passed.
  const auto message = [](const BareTree& _tree, const std::string& _learner,
                          const bool _fitted) -> std::string {
    try {
      _tree.check_fitted(_learner, _fitted);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  };
  // The flag says whether the learner's own parts are present, and the base adds its check for the
  // tables. Each of the first two cases lacks one of the two, and only the tree with both passes.
  const BareTree bare(std::make_shared<const Settings>(), 0);
  EXPECT_EQ(message(bare, "Dravik", true),
            "Dravik: the tree has not been fitted.");
  const auto tree = fitted_tree();
  EXPECT_EQ(message(tree, "Vesko", false),
            "Vesko: the tree has not been fitted.");
  EXPECT_EQ(message(tree, "Vesko", true), "");
}

}  // namespace
