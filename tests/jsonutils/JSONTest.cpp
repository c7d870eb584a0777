#include "jsonutils/JSON.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/TextChecks.hpp"

namespace {

using kelto::test::error_of;
using kelto::test::parse_object;

TEST(JSONTest, GetValueConvertsOrNamesTheMissingKey) {
  const auto obj = parse_object(R"({"a": 3, "b": "7", "c": null, "d": true})");
  using jsonutils::JSON;
  EXPECT_EQ(JSON::get_value<int>(*obj, "a"), 3);
  EXPECT_EQ(JSON::get_value<int>(*obj, "b"), 7);
  EXPECT_EQ(JSON::get_value<double>(*obj, "a"), 3.0);
  EXPECT_EQ(JSON::get_value<std::uint64_t>(*obj, "a"), 3u);
  EXPECT_TRUE(JSON::get_value<bool>(*obj, "d"));
  EXPECT_EQ(error_of([&] { JSON::get_value<int>(*obj, "x"); }),
            "Value named 'x' not found!");
  // JSON null is an empty value: the library's own error.
  EXPECT_THROW(JSON::get_value<int>(*obj, "c"), Poco::InvalidAccessException);
  try {
    JSON::get_value<int>(*obj, "c");
  } catch (const Poco::Exception& e) {
    EXPECT_EQ(e.message(), "Can not convert empty value.");
  }
}

TEST(JSONTest, ArraysAndObjectsOfTheWrongKindReadAsMissing) {
  const auto obj = parse_object(
      R"({"n": 1, "arr": [{"a": 1}, {"b": 2}, 3], "empty": [], "o": {"k": 1}})");
  using jsonutils::JSON;
  EXPECT_EQ(error_of([&] { JSON::get_array(*obj, "n"); }),
            "Array named 'n' not found!");
  EXPECT_EQ(error_of([&] { JSON::get_array(*obj, "none"); }),
            "Array named 'none' not found!");
  EXPECT_EQ(error_of([&] { JSON::get_object(*obj, "arr"); }),
            "Object named 'arr' not found!");
  EXPECT_EQ(JSON::get_object(*obj, "o")->getValue<int>("k"), 1);
  EXPECT_EQ(error_of([&] { JSON::get_object_array(*obj, "arr"); }),
            "Element 2 in array 'arr' is not a proper JSON object.");
  EXPECT_EQ(error_of([&] { JSON::get_object_array(*obj, "n"); }),
            "Array named 'n' not found!");
  const auto empty = JSON::get_object_array(*obj, "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  // The array itself, not a copy.
  EXPECT_EQ(JSON::get_object_array(*obj, "empty").get(),
            obj->getArray("empty").get());
}

TEST(JSONTest, ArrayToVectorAndBack) {
  using jsonutils::JSON;
  EXPECT_EQ(error_of([] {
              JSON::array_to_vector<std::string>(Poco::JSON::Array::Ptr());
            }),
            "Error in JSON: Array does not exist or is not an array!");
  const auto obj =
      parse_object(R"({"a": ["x", 12, true], "e": [], "d": [1.5, "2"]})");
  EXPECT_EQ(JSON::array_to_vector<std::string>(obj->getArray("a")),
            (std::vector<std::string>{"x", "12", "true"}));
  EXPECT_TRUE(JSON::array_to_vector<std::string>(obj->getArray("e")).empty());
  EXPECT_EQ(JSON::array_to_vector<double>(obj->getArray("d")),
            (std::vector<double>{1.5, 2.0}));

  const auto empty = JSON::vector_to_array_ptr(std::vector<std::string>());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);

  const auto bools = JSON::vector_to_array_ptr(std::vector<bool>{true, false});
  EXPECT_TRUE(bools->getElement<bool>(0));
  EXPECT_FALSE(bools->getElement<bool>(1));

  // Doubles JSON cannot write become 0.
  const auto doubles = JSON::vector_to_array_ptr(std::vector<double>{
      1.25, std::nan(""), std::numeric_limits<double>::infinity()});
  EXPECT_EQ(JSON::array_to_vector<double>(doubles),
            (std::vector<double>{1.25, 0.0, 0.0}));
}

struct WithJSON {
  int x;
  Poco::JSON::Object::Ptr to_json_obj() const {
    Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
    obj->set("x", x);
    return obj;
  }
};

TEST(JSONTest, VectorToObjectArray) {
  const auto arr = jsonutils::JSON::vector_to_object_array_ptr(
      std::vector<WithJSON>{{1}, {2}});
  ASSERT_EQ(arr->size(), 2u);
  EXPECT_EQ(arr->getObject(1)->getValue<int>("x"), 2);
  EXPECT_EQ(jsonutils::JSON::vector_to_object_array_ptr(std::vector<WithJSON>())
                ->size(),
            0u);
}

}  // namespace
