// Form bodies taken apart without a tree: members located as slices, and a
// string member decoded where it lies.

#include "monitor/views/JsonSlices.hpp"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <string>
#include <vector>

namespace {

namespace views = monitor::views;

TEST(JsonSlices, MembersAreLocatedAsSlicesOfTheBody) {
  // The body mixes what a slicer could trip over: blanks around names and values, brackets nested
  // in a value, an escaped quote inside a string, an escaped key and the key "a" given twice.
  const std::string body =
      " {\"a\" : 1, \"b\":{\"x\":[1,2,{\"y\":null}]},\"c\":\"t\\\"\","
      "\"d\":[true,false],\"k\\u00e9\":-1.5e3 ,\"a\":2} ";
  const auto members = views::object_members(body);
  // Six and not five, because the repeated "a" keeps an entry of its own. The assertion ends the
  // test here if entries are missing, since the lines below index into them.
  ASSERT_EQ(members.size(), 6u);
  EXPECT_EQ(members[1].second, "{\"x\":[1,2,{\"y\":null}]}");
  EXPECT_EQ(members[2].second, "\"t\\\"\"");
  EXPECT_EQ(members[4].first, "k\xC3\xA9");
  EXPECT_EQ(members[4].second, "-1.5e3");
  // Of repeated keys the last counts; a missing one is an empty view.
  EXPECT_EQ(views::member(members, "a"), "2");
  EXPECT_TRUE(views::member(members, "z").empty());
}

TEST(JsonSlices, StringsDecodeInPlaceAsAParserDecodesThem) {
  const std::vector<std::string> texts = {
      "\"plain\"",
      "\"\"",
      "\"n,c\\n1,a\\r\\n2.5,\\\"b,c\\\"\\n\"",
      "\"\\\\ \\/ \\b \\f \\t\"",
      "\"caf\\u00e9 \\u20ac \\ud83d\\ude00 \\u0000 end\"",
      "\"\xC3\xA9 kept as it came\"",
  };
  for (const auto& text : texts) {
    // A body of its own for each text, and not const, since decoding writes into it. The members
    // point into this string, so it has to stay alive until the comparison is done.
    std::string body = "{\"csv\":" + text + "}";
    const auto members = views::object_members(body);
    const auto decoded = views::decode_string_in_place(
        body, views::member(members, "csv"), "csv");
    Poco::JSON::Parser parser;
    // Poco's parser gives the expected value. The text is wrapped as the one element of an array
    // and read back as element 0.
    const auto expected = parser.parse("[" + text + "]")
                              .extract<Poco::JSON::Array::Ptr>()
                              ->getElement<std::string>(0);
    EXPECT_EQ(std::string(decoded), expected) << text;
  }
}

TEST(JsonSlices, BodiesThatAreNoOneObjectAreRefusedWithTheirPlace) {
  // Each message is only a part of the error text, looked for with find. In {"a":01} the number
  // ends after the 0, so the 1 stands where the object should close or go on.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "'{' expected at byte 0"},
      {"[1]", "'{' expected at byte 0"},
      {"{\"a\":1", "'}' expected"},
      {"{\"a\":1}x", "text after the object"},
      {"{\"a\":tru}", "unknown word"},
      {"{\"a\":\"\\x\"}", "unknown escape"},
      {"{\"a\":\"\\ud800\"}", "lone surrogate"},
      {"{\"a\":\"\\u12\"}", "bad \\u escape"},
      {"{\"a\":\"line\nbreak\"}", "control character"},
      {"{\"a\":01}", "'}' expected"},
      {"{\"a\":-}", "digit expected"},
      {"{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}",
       "nesting too deep"},
  };
  for (const auto& [body, message] : cases) {
    try {
      views::object_members(body);
      // ADD_FAILURE records the failure without throwing, so the handler below doesn't swallow it.
      ADD_FAILURE() << body << " was accepted";
    } catch (const std::exception& ex) {
      EXPECT_NE(std::string(ex.what()).find(message), std::string::npos)
          << body << " -> " << ex.what();
    }
  }
  // A number is located like any other value; it is the decoding that refuses it, as the slice is
  // no string.
  std::string body = "{\"csv\":12}";
  const auto members = views::object_members(body);
  EXPECT_THROW(
      views::decode_string_in_place(body, views::member(members, "csv"), "csv"),
      std::runtime_error);
}

}  // namespace
