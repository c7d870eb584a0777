// Tests of src/engine/preprocessors/PreprocessorParser.hpp: knows the seven
// types; messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/preprocessors/PreprocessorParser.hpp"
#include "jsonutils/JSON.hpp"
#include "support/TextChecks.hpp"

namespace {

using engine::preprocessors::PreprocessorParser;

// Takes every type through the same round: parse, compare the type, look for the dependency in the
// fingerprint, then write the object as JSON and parse that again. A new type needs its own
// description here, with the fields its parser reads.
TEST(PreprocessorParser, KnowsTheSevenTypes) {
  const std::vector<std::string> descriptions = {
      R"({"type_": "CategoryTrimmer", "min_freq_": 30, "max_num_categories_": 999})",
      R"({"type_": "EmailDomain"})",
      R"({"type_": "Imputation", "add_dummies_": true})",
      R"({"type_": "Mapping", "aggregation_": ["AVG"], "min_freq_": 0, "multithreading_": true})",
      R"({"type_": "Seasonal"})",
      R"({"type_": "Substring", "begin_": 0, "length_": 3, "unit_": ""})",
      R"({"type_": "TextFieldSplitter"})"};
  // A stand-alone JSON object serves as the dependency; the fingerprint has to list it unchanged
  // under dependencies_.
  const auto dep = kelto::test::parse_object(R"({"name_": "df"})");
  for (const auto& d : descriptions) {
    const auto obj = kelto::test::parse_object(d);
    const auto p = PreprocessorParser::parse(*obj, {dep});
    // The expected type is read from the description itself, so a parser branch that builds the
    // wrong class fails here.
    EXPECT_EQ(p->type(), obj->getValue<std::string>("type_"));
    const auto fp = p->fingerprint();
    EXPECT_EQ(jsonutils::JSON::stringify(*fp->getArray("dependencies_")),
              R"([{"name_":"df"}])");
    // The saved form of an unfitted preprocessor parses again.
    EXPECT_EQ(PreprocessorParser::parse(*p->to_json_obj(), {dep})->type(),
              p->type());
  }
}

// The first name differs from EmailDomain in a single capital letter, which shows that types are
// matched by exact case. The second object has no type at all and fails earlier, at the lookup of
// the field.
TEST(PreprocessorParser, Messages) {
  EXPECT_EQ(kelto::test::error_of([] {
              PreprocessorParser::parse(
                  *kelto::test::parse_object(R"({"type_": "EMailDomain"})"),
                  {});
            }),
            "Preprocessor of type 'EMailDomain' not known!");
  EXPECT_EQ(kelto::test::error_of([] {
              PreprocessorParser::parse(*kelto::test::parse_object("{}"), {});
            }),
            "Value named 'type_' not found!");
}

}  // namespace
