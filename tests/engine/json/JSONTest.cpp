/*
 * Checks the JSON helpers on small parsed objects: typed lookup by key, conversion between arrays
 * and vectors, and writing back to text. Failures are compared by their exact message where the
 * helper words it itself, so rewording one breaks these tests.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/json/JSON.hpp"
#include "support/TextChecks.hpp"

namespace {

using engine::JSON;
using kelto::test::error_of;
using kelto::test::parse_object;

TEST(JSON, GetObjectAndArray) {
  const auto obj = parse_object(R"({"n":5,"o":{"x":1},"a":[],"s":"t"})");
  // A key that holds another type gets the same message as a missing key.
  EXPECT_EQ(error_of([&] { JSON::get_object(*obj, "n"); }),
            "Object named 'n' not found!");
  EXPECT_EQ(error_of([&] { JSON::get_object(*obj, "missing"); }),
            "Object named 'missing' not found!");
  EXPECT_EQ(JSON::get_object(*obj, "o")->getValue<int>("x"), 1);
  // An empty array counts as found.
  EXPECT_EQ(JSON::get_array(*obj, "a")->size(), 0u);
  EXPECT_EQ(error_of([&] { JSON::get_array(*obj, "s"); }),
            "Array named 's' not found!");
}

TEST(JSON, ArrayToObjVector) {
  const auto obj = parse_object(R"({"a":[{"x":1},1],"b":[{"x":1},{"y":2}]})");
  // The index in the message starts at 0: the number 1 after the object is element 1.
  EXPECT_EQ(
      error_of([&] { JSON::array_to_obj_vector(JSON::get_array(*obj, "a")); }),
      "Element 1 in array is not a proper JSON object.");
  EXPECT_EQ(JSON::array_to_obj_vector(JSON::get_array(*obj, "b")).size(), 2u);
  EXPECT_EQ(error_of([] { JSON::array_to_obj_vector(nullptr); }),
            "_arr is a nullptr!");
}

TEST(JSON, GetValue) {
  const auto obj = parse_object(
      R"({"b":true,"s":"a\"b","i":-3,"u":7,"d":1.5,"n":null,"big":1e30})");
  EXPECT_TRUE(JSON::get_value<bool>(*obj, "b"));
  EXPECT_EQ(JSON::get_value<std::string>(*obj, "s"), "a\"b");
  EXPECT_EQ(JSON::get_value<int>(*obj, "i"), -3);
  EXPECT_EQ(JSON::get_value<unsigned int>(*obj, "u"), 7u);
  EXPECT_EQ(JSON::get_value<unsigned long>(*obj, "u"), 7ul);
  EXPECT_EQ(JSON::get_value<double>(*obj, "d"), 1.5);
  // A number can be read as a string and comes back as its text.
  EXPECT_EQ(JSON::get_value<std::string>(*obj, "i"), "-3");
  // The object has "b" but not "B", so this also shows that keys are case-sensitive.
  for (const auto key : {"missing", "B"}) {
    EXPECT_EQ(error_of([&] { JSON::get_value<int>(*obj, key); }),
              std::string("Value named '") + key + "' not found!");
  }
  // Present but null: an empty value, not a missing one.
  const auto null_msg = error_of([&] { JSON::get_value<int>(*obj, "n"); });
  // The null must raise an error with a text of its own, so that a caller can tell it from a
  // missing key.
  EXPECT_FALSE(null_msg.empty());
  EXPECT_EQ(null_msg.find("not found"), std::string::npos);
  // Values outside the target type's range throw instead of wrapping: 1e30 is too large for an
  // int, and -3 has no unsigned counterpart.
  EXPECT_ANY_THROW(JSON::get_value<int>(*obj, "big"));
  EXPECT_ANY_THROW(JSON::get_value<unsigned long>(*obj, "i"));
}

TEST(JSON, VectorsAndArrays) {
  // The input is deliberately not in alphabetical order, so sorting anywhere on the way to the
  // array and back would show.
  const auto arr =
      JSON::vector_to_array_ptr(std::vector<std::string>{"b", "a"});
  ASSERT_EQ(arr->size(), 2u);
  EXPECT_EQ(arr->getElement<std::string>(0), "b");
  EXPECT_EQ(JSON::vector_to_array_ptr(std::vector<std::string>{})->size(), 0u);
  EXPECT_EQ(JSON::array_to_vector<std::string>(arr),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(error_of([] { JSON::array_to_vector<std::string>(nullptr); }),
            "Error in JSON: Array does not exist or is not an array!");
  // Elements that are not strings are converted to their JSON text, not rejected.
  const auto mixed = parse_object(R"({"a":[1,true,"x"]})");
  EXPECT_EQ(JSON::array_to_vector<std::string>(JSON::get_array(*mixed, "a")),
            (std::vector<std::string>{"1", "true", "x"}));
}

TEST(JSON, StringifyIsCompactInTheObjectsOrder) {
  // A Poco object sorts its keys unless told to preserve their order; without this option "a"
  // would be written before "b".
  Poco::JSON::Object ordered(Poco::JSON_PRESERVE_KEY_ORDER);
  ordered.set("b", 1);
  ordered.set("a", "x");
  EXPECT_EQ(JSON::stringify(ordered), R"({"b":1,"a":"x"})");
  // The spaces of the source text are not carried over, at the nested levels either.
  const auto nested = parse_object(R"({ "o" : { "k" : [ 1, 2 ] } })");
  EXPECT_EQ(JSON::stringify(*nested), R"({"o":{"k":[1,2]}})");
}

}  // namespace
