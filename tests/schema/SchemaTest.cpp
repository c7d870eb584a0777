// Tests of src/schema/Schema.hpp: reads and writes its JSON form; fails on the
// first faulty key in reading order; reads arrays of schemata.

#include "schema/Schema.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include "schema/SubroleParser.hpp"
#include "support/TextChecks.hpp"

namespace {

using kelto::test::error_of;
using kelto::test::parse_object;

// The tests turn JSON text into a Schema and back, and compare the objects or the error messages.
// This text is the valid sample shared by the round trip and array tests. It leaves out discrete_,
// holds a number among the names and has a key that the schema does not use, so one sample covers
// an optional, a converted and an ignored entry. The last test covers SubroleParser, which turns
// names into enum values.
const char* full_schema = R"({
  "categorical_": ["c"], "join_keys_": ["k"], "name_": "T",
  "numerical_": ["n1", 2], "targets_": ["y"], "text_": ["t"],
  "time_stamps_": ["ts"], "unused_floats_": ["uf"], "unused_strings_": [],
  "something_else_": 1})";

TEST(SchemaTest, ReadsAndWritesItsJSONForm) {
  const auto schema = schema::Schema::from_json(*parse_object(full_schema));
  EXPECT_EQ(schema.name_, "T");
  // The number 2 in the array is read as the text "2" rather than rejected.
  EXPECT_EQ(schema.numerical_, (std::vector<std::string>{"n1", "2"}));
  EXPECT_TRUE(schema.discrete_.empty());
  EXPECT_EQ(schema.unused_floats_, (std::vector<std::string>{"uf"}));

  const auto obj = schema.to_json_obj();
  // An empty discrete list is not written; everything else always is.
  EXPECT_FALSE(obj->has("discrete_"));
  // Eight arrays and the name make nine. The unknown key "something_else_" was dropped on reading
  // and is not written back.
  EXPECT_EQ(obj->size(), 9u);
  EXPECT_EQ(schema::Schema::from_json(*obj), schema);

  // The arguments are positional: the second is the discrete list and the fourth is the name.
  // Everything else is empty, so the round trip also covers empty lists.
  const schema::Schema with_discrete({}, {"d"}, {}, "", {}, {}, {}, {}, {}, {});
  const auto obj2 = with_discrete.to_json_obj();
  EXPECT_TRUE(obj2->has("discrete_"));
  EXPECT_EQ(obj2->getValue<std::string>("name_"), "");
  EXPECT_EQ(schema::Schema::from_json(*obj2), with_discrete);

  // Moving copies and leaves the source intact.
  auto source = schema;
  const auto moved = std::move(source);
  EXPECT_EQ(source, moved);  // NOLINT(bugprone-use-after-move)
}

TEST(SchemaTest, FailsOnTheFirstFaultyKeyInReadingOrder) {
  // When several keys are faulty, the message shows which is read first. The second case lacks
  // both join_keys_ and targets_ and must name join_keys_; the fourth has a bad discrete_ and no
  // numerical_ and must name discrete_. A key that is present but holds no array gets the same
  // "not found" text as a missing one, even where the key is optional.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"join_keys_": [], "numerical_": [], "targets_": [], "text_": [],
           "time_stamps_": []})",
       "Array named 'categorical_' not found!"},
      {R"({"categorical_": [], "numerical_": [], "text_": [],
           "time_stamps_": []})",
       "Array named 'join_keys_' not found!"},
      {R"({"categorical_": [], "join_keys_": [], "numerical_": [],
           "targets_": [], "text_": [], "time_stamps_": [],
           "unused_floats_": "x"})",
       "Array named 'unused_floats_' not found!"},
      {R"({"categorical_": [], "discrete_": 1, "join_keys_": []})",
       "Array named 'discrete_' not found!"},
  };
  for (const auto& [json, msg] : cases) {
    EXPECT_EQ(error_of([&] { schema::Schema::from_json(*parse_object(json)); }),
              msg);
  }
  // Without a name the schema is nameless.
  const auto nameless = schema::Schema::from_json(*parse_object(
      R"({"categorical_": [], "join_keys_": [], "numerical_": [],
          "targets_": [], "text_": [], "time_stamps_": []})"));
  EXPECT_EQ(nameless.name_, "");
}

TEST(SchemaTest, ReadsArraysOfSchemata) {
  Poco::JSON::Array arr;
  arr.add(parse_object(full_schema));
  arr.add(parse_object(full_schema));
  const auto vec = schema::Schema::from_json(arr);
  ASSERT_EQ(vec->size(), 2u);
  EXPECT_EQ(vec->at(1).name_, "T");

  Poco::JSON::Array bad;
  bad.add(parse_object(full_schema));
  // A number is not an object, so Poco hands back a null pointer for this element and using it
  // throws. The valid element before it does not help: the call gives no partial result.
  bad.add(3);
  EXPECT_THROW(schema::Schema::from_json(bad), Poco::NullPointerException);
  // An empty array gives a pointer to an empty vector, not a null pointer.
  EXPECT_TRUE(schema::Schema::from_json(Poco::JSON::Array())->empty());
}

TEST(SubroleParserTest, ParsesExactNamesOnly) {
  using schema::Subrole;
  using schema::SubroleParser;
  EXPECT_EQ(static_cast<int>(SubroleParser::parse("exclude predictors")), 9);
  // The position of a name in names_ must equal the value of its enumerator. Inserting or moving
  // an entry in just one of the two makes this loop fail, and the literal 9 above notices when
  // both are moved together.
  for (size_t i = 0; i < SubroleParser::names_.size(); ++i) {
    EXPECT_EQ(
        static_cast<size_t>(SubroleParser::parse(SubroleParser::names_[i])), i);
  }
  // Neither letter case nor a leading space is forgiven, and the message quotes the input exactly.
  EXPECT_EQ(error_of([] { SubroleParser::parse("Exclude predictors"); }),
            "Unknown subrole: 'Exclude predictors'.");
  EXPECT_EQ(error_of([] { SubroleParser::parse(" exclude predictors"); }),
            "Unknown subrole: ' exclude predictors'.");

  // An empty list on either side has nothing in common with the other, so the answer is false.
  EXPECT_FALSE(SubroleParser::contains_any(std::vector<Subrole>{},
                                           {Subrole::email_only}));
  EXPECT_FALSE(SubroleParser::contains_any({Subrole::email_only},
                                           std::vector<Subrole>{}));
  EXPECT_TRUE(SubroleParser::contains_any(
      {Subrole::email_only, Subrole::substring_only},
      {Subrole::exclude_feature_learners, Subrole::email_only,
       Subrole::substring_only, Subrole::exclude_vesko}));
  // All names are parsed before any is tested.
  EXPECT_EQ(error_of([] {
              // "only email" alone would already give true, yet the unknown second name must still
              // raise the error.
              SubroleParser::contains_any(
                  std::vector<std::string>{"only email", "no subrole"},
                  {Subrole::email_only});
            }),
            "Unknown subrole: 'no subrole'.");
  EXPECT_TRUE(SubroleParser::contains_any(
      std::vector<std::string>{"only email"}, {Subrole::email_only}));
}

}  // namespace
