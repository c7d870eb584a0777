// Tests of src/JSONutils/JSON.hpp: get value converts or names the missing key;
// booleans are read from numbers and the texts true and false; conversion
// failures name the key what was expected and what came.

#include "jsonutils/JSON.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <limits>

#include "support/TextChecks.hpp"

namespace {

using kelto::test::error_of;
using kelto::test::parse_object;

// The key decides whether there is a value at all, the requested type decides how it is read. The
// text "7" therefore comes back as the int 7, and the same stored 3 can be read as int, double or
// std::uint64_t.
TEST(JSONTest, GetValueConvertsOrNamesTheMissingKey) {
  const auto obj = parse_object(R"({"a": 3, "b": "7", "c": null, "d": true})");
  using jsonutils::JSON;
  EXPECT_EQ(JSON::get_value<int>(*obj, "a"), 3);
  EXPECT_EQ(JSON::get_value<int>(*obj, "b"), 7);
  EXPECT_EQ(JSON::get_value<double>(*obj, "a"), 3.0);
  EXPECT_EQ(JSON::get_value<std::uint64_t>(*obj, "a"), 3u);
  EXPECT_TRUE(JSON::get_value<bool>(*obj, "d"));
  // A key that is absent and a key that holds null fail with different texts, so a caller can tell
  // a forgotten entry from an empty one.
  EXPECT_EQ(error_of([&] { JSON::get_value<int>(*obj, "x"); }),
            "Value named 'x' not found!");
  // JSON null is an empty value: named with the key, not the library's
  // short text.
  EXPECT_EQ(error_of([&] { JSON::get_value<int>(*obj, "c"); }),
            "'c' must be an integer from -2147483648 to 2147483647, got null.");
}

// Booleans are read as the JSON library converts them, so that records
// written with 1 or "true" for true keep working; texts that say something
// else than true or false (the library would take "no" for true) and
// values of other kinds are refused with the key named.
TEST(JSONTest, BooleansAreReadFromNumbersAndTheTextsTrueAndFalse) {
  using jsonutils::JSON;
  // Each json entry is spliced into an object as raw JSON. The C++ literal "true" is the JSON
  // boolean, while "\"true\"" with its inner quotes is a JSON text, so the two take different ways
  // through the conversion.
  const struct {
    const char* json;
    bool expected;
  } read[] = {{"true", true},       {"false", false},   {"1", true},
              {"0", false},         {"2", true},        {"-1", true},
              {"0.0", false},       {"0.5", true},      {"\"true\"", true},
              {"\"false\"", false}, {"\"TRUE\"", true}, {"\"False\"", false},
              {"\"1\"", true},      {"\"0\"", false}};
  for (const auto& c : read) {
    // For the entry "\"TRUE\"" the parsed text is {"silent_": "TRUE"}. Everything runs through the
    // parser, so the values have the types that a real document would give them.
    const auto obj =
        parse_object(std::string(R"({"silent_": )") + c.json + "}");
    // All rows share this one assertion, so the raw JSON is streamed into the failure to tell
    // which row broke.
    EXPECT_EQ(JSON::get_value<bool>(*obj, "silent_"), c.expected) << c.json;
  }
  // Texts must match as a whole: the empty text and " true" with its leading blank are refused, so
  // nothing is trimmed and no empty value slips through as false.
  const struct {
    const char* json;
    const char* message;
  } refused[] = {
      {"\"no\"", "'silent_' must be a boolean, got \"no\"."},
      {"\"yes\"", "'silent_' must be a boolean, got \"yes\"."},
      {"\"\"", "'silent_' must be a boolean, got \"\"."},
      {"\" true\"", "'silent_' must be a boolean, got \" true\"."},
      {"null", "'silent_' must be a boolean, got null."},
      {"[true]", "'silent_' must be a boolean, got an array."},
      {"{}", "'silent_' must be a boolean, got an object."},
  };
  for (const auto& c : refused) {
    const auto obj =
        parse_object(std::string(R"({"silent_": )") + c.json + "}");
    // The complete message is compared, including how the refused value is shown: texts in quotes,
    // null bare, and arrays and objects only by their kind.
    EXPECT_EQ(error_of([&] { JSON::get_value<bool>(*obj, "silent_"); }),
              c.message)
        << c.json;
  }
}

TEST(JSONTest, ConversionFailuresNameTheKeyWhatWasExpectedAndWhatCame) {
  // One object holds a value for each way to fail. "big" is a valid number that does not fit 32
  // bits, and "long" has 43 characters, so its message shows the first 40 followed by three dots.
  // The number written as 1e30 is reported as 1e+30, which shows that the parsed value is printed
  // and not the source text.
  const auto obj = parse_object(
      R"({"neg": -1, "big": 1e30, "word": "ten", "flag": true, "n": 1.5,
          "list": [1, 2], "obj": {}, "long": "0123456789012345678901234567890123456789xyz"})");
  using jsonutils::JSON;
  // The getters return different types, so each is wrapped in a function without a result. That
  // lets them share one table, with the value read being dropped. They hold obj by reference, so
  // it must live until the loop below has run.
  const struct {
    std::function<void()> get;
    // The row with the empty message is the one that must succeed: the valid list [1, 2] converts
    // without an error.
    std::string message;
  } cases[] = {
      {[&] { JSON::get_value<std::uint64_t>(*obj, "neg"); },
       "'neg' must be an integer from 0 to 18446744073709551615, got -1."},
      {[&] { JSON::get_value<std::int32_t>(*obj, "big"); },
       "'big' must be an integer from -2147483648 to 2147483647, got 1e+30."},
      {[&] { JSON::get_value<int>(*obj, "word"); },
       "'word' must be an integer from -2147483648 to 2147483647, got "
       "\"ten\"."},
      {[&] { JSON::get_value<double>(*obj, "list"); },
       "'list' must be a number, got an array."},
      // A number, a boolean or an array never becomes a file name.
      {[&] { JSON::get_value<std::string>(*obj, "flag"); },
       "'flag' must be a string, got true."},
      {[&] { JSON::get_value<std::string>(*obj, "n"); },
       "'n' must be a string, got 1.5."},
      {[&] { JSON::get_value<std::string>(*obj, "list"); },
       "'list' must be a string, got an array."},
      {[&] { JSON::get_value<bool>(*obj, "word"); },
       "'word' must be a boolean, got \"ten\"."},
      {[&] { JSON::get_value<bool>(*obj, "obj"); },
       "'obj' must be a boolean, got an object."},
      {[&] { JSON::get_value<int>(*obj, "long"); },
       "'long' must be an integer from -2147483648 to 2147483647, got "
       "\"0123456789012345678901234567890123456789...\"."},
      {[&] { JSON::array_to_vector<int>(JSON::get_array(*obj, "list")); }, ""},
      {[&] {
         // The array pointer shares ownership, so the array outlives the temporary object it was
         // taken from. The conversion sees no key here and names the element by its position from
         // zero: "x" is element 1.
         const auto arr = parse_object(R"({"a": [1, "x"]})")->getArray("a");
         JSON::array_to_vector<int>(arr);
       },
       "element 1 of the array must be an integer from -2147483648 to "
       "2147483647, got \"x\"."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.get), c.message);
  }
}

// A value of the wrong kind gives the same message as an absent key: the number under "n" and the
// unknown "none" are both "not found" when an array is wanted.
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
  // Positions count from zero, so the 3 after two objects is element 2. One bad element refuses
  // the whole array.
  EXPECT_EQ(error_of([&] { JSON::get_object_array(*obj, "arr"); }),
            "Element 2 in array 'arr' is not a proper JSON object.");
  EXPECT_EQ(error_of([&] { JSON::get_object_array(*obj, "n"); }),
            "Array named 'n' not found!");
  // An empty array is a valid value and must not be taken for a missing one.
  const auto empty = JSON::get_object_array(*obj, "empty");
  // The lines below dereference the pointer, so the test has to stop here if it is null.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  // The array itself, not a copy.
  EXPECT_EQ(JSON::get_object_array(*obj, "empty").get(),
            obj->getArray("empty").get());
}

TEST(JSONTest, ArrayToVectorAndBack) {
  using jsonutils::JSON;
  // A null pointer is an error and not an empty result. Otherwise a missing array would look the
  // same as one without elements.
  EXPECT_EQ(error_of([] {
              JSON::array_to_vector<std::string>(Poco::JSON::Array::Ptr());
            }),
            "Error in JSON: Array does not exist or is not an array!");
  const auto obj =
      parse_object(R"({"a": ["x", 12, true], "e": [], "d": [1.5, "2"]})");
  // Elements are converted more freely than single values: 12 and true become "12" and "true"
  // here, while get_value refuses to read a number or a boolean as a string.
  EXPECT_EQ(JSON::array_to_vector<std::string>(obj->getArray("a")),
            (std::vector<std::string>{"x", "12", "true"}));
  EXPECT_TRUE(JSON::array_to_vector<std::string>(obj->getArray("e")).empty());
  // The text "2" is read as the number 2.0, just as get_value reads "7" as 7.
  EXPECT_EQ(JSON::array_to_vector<double>(obj->getArray("d")),
            (std::vector<double>{1.5, 2.0}));

  // An empty vector must give an empty array, not a null pointer that a later reader would refuse.
  const auto empty = JSON::vector_to_array_ptr(std::vector<std::string>());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);

  // std::vector<bool> hands out proxy objects instead of bools, so this element type needs a check
  // of its own: the array has to hold plain booleans to be read back as such.
  const auto bools = JSON::vector_to_array_ptr(std::vector<bool>{true, false});
  EXPECT_TRUE(bools->getElement<bool>(0));
  EXPECT_FALSE(bools->getElement<bool>(1));

  // Doubles JSON cannot write become 0.
  const auto doubles = JSON::vector_to_array_ptr(std::vector<double>{
      1.25, std::nan(""), std::numeric_limits<double>::infinity()});
  // The replaced values keep their places, so the array still has three elements and positions
  // still match those of the vector.
  EXPECT_EQ(JSON::array_to_vector<double>(doubles),
            (std::vector<double>{1.25, 0.0, 0.0}));
}

// An element type for vector_to_object_array_ptr needs no more than a const to_json_obj that
// returns an object pointer. Having no constructor, it can be built from {1} in the test below.
struct WithJSON {
  int x;
  Poco::JSON::Object::Ptr to_json_obj() const {
    // The pointer takes ownership of the new object at once, so every call gives the caller an
    // object of its own.
    Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
    obj->set("x", x);
    return obj;
  }
};

TEST(JSONTest, VectorToObjectArray) {
  const auto arr = jsonutils::JSON::vector_to_object_array_ptr(
      std::vector<WithJSON>{{1}, {2}});
  // Element 1 is read next, so a shorter array must end the test here.
  ASSERT_EQ(arr->size(), 2u);
  // The second object holds the x of the second element, so the order of the vector is kept.
  EXPECT_EQ(arr->getObject(1)->getValue<int>("x"), 2);
  EXPECT_EQ(jsonutils::JSON::vector_to_object_array_ptr(std::vector<WithJSON>())
                ->size(),
            0u);
}

// Readers as the engine's commands use them.
using jsonutils::JSON;

TEST(JSON, GetObjectAndArray) {
  const auto obj = parse_object(R"({"n":5,"o":{"x":1},"a":[],"s":"t"})");
  // The key exists but holds a number, and this reads as if there were no such object.
  EXPECT_EQ(error_of([&] { JSON::get_object(*obj, "n"); }),
            "Object named 'n' not found!");
  EXPECT_EQ(error_of([&] { JSON::get_object(*obj, "missing"); }),
            "Object named 'missing' not found!");
  EXPECT_EQ(JSON::get_object(*obj, "o")->getValue<int>("x"), 1);
  EXPECT_EQ(JSON::get_array(*obj, "a")->size(), 0u);
  EXPECT_EQ(error_of([&] { JSON::get_array(*obj, "s"); }),
            "Array named 's' not found!");
}

TEST(JSON, ArrayToObjVector) {
  const auto obj = parse_object(R"({"a":[{"x":1},1],"b":[{"x":1},{"y":2}]})");
  // The function is given just the array and not its key, so this message has no name in it,
  // unlike the one from get_object_array. The number after the first object is element 1.
  EXPECT_EQ(
      error_of([&] { JSON::array_to_obj_vector(JSON::get_array(*obj, "a")); }),
      "Element 1 in array is not a proper JSON object.");
  EXPECT_EQ(JSON::array_to_obj_vector(JSON::get_array(*obj, "b")).size(), 2u);
  // A null array has its own message here, different from the one array_to_vector gives for the
  // same mistake.
  EXPECT_EQ(error_of([] { JSON::array_to_obj_vector(nullptr); }),
            "_arr is a nullptr!");
}

TEST(JSON, GetValue) {
  const auto obj = parse_object(
      R"({"b":true,"s":"a\"b","i":-3,"u":7,"d":1.5,"n":null,"big":1e30})");
  EXPECT_TRUE(JSON::get_value<bool>(*obj, "b"));
  // In the raw literal the backslash belongs to the JSON text. The parser resolves the escape, and
  // the value read is the three characters a, quote, b.
  EXPECT_EQ(JSON::get_value<std::string>(*obj, "s"), "a\"b");
  EXPECT_EQ(JSON::get_value<int>(*obj, "i"), -3);
  EXPECT_EQ(JSON::get_value<unsigned int>(*obj, "u"), 7u);
  EXPECT_EQ(JSON::get_value<unsigned long>(*obj, "u"), 7ul);
  EXPECT_EQ(JSON::get_value<double>(*obj, "d"), 1.5);
  EXPECT_EQ(error_of([&] { JSON::get_value<std::string>(*obj, "i"); }),
            "'i' must be a string, got -3.");
  // Keys are compared with their case: "B" is missing although "b" exists.
  for (const auto key : {"missing", "B"}) {
    EXPECT_EQ(error_of([&] { JSON::get_value<int>(*obj, key); }),
              std::string("Value named '") + key + "' not found!");
  }
  // Present but null: an empty value, not a missing one.
  const auto null_msg = error_of([&] { JSON::get_value<int>(*obj, "n"); });
  // The exact wording is left open here. What counts is that null fails with some message and that
  // this message does not claim the key is missing.
  EXPECT_FALSE(null_msg.empty());
  EXPECT_EQ(null_msg.find("not found"), std::string::npos);
  // A value outside the range of the type must throw. 1e30 has no int value, and -3 wrapped into
  // an unsigned type would be a huge number that looks valid.
  EXPECT_ANY_THROW(JSON::get_value<int>(*obj, "big"));
  EXPECT_ANY_THROW(JSON::get_value<unsigned long>(*obj, "i"));
}

TEST(JSON, VectorsAndArrays) {
  const auto arr =
      JSON::vector_to_array_ptr_as_is(std::vector<std::string>{"b", "a"});
  ASSERT_EQ(arr->size(), 2u);
  // The input "b", "a" is deliberately not in sorted order, so a conversion that sorted the
  // elements would fail here.
  EXPECT_EQ(arr->getElement<std::string>(0), "b");
  EXPECT_EQ(JSON::vector_to_array_ptr_as_is(std::vector<std::string>{})->size(),
            0u);
  EXPECT_EQ(JSON::array_to_vector<std::string>(arr),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(error_of([] { JSON::array_to_vector<std::string>(nullptr); }),
            "Error in JSON: Array does not exist or is not an array!");
  const auto mixed = parse_object(R"({"a":[1,true,"x"]})");
  EXPECT_EQ(JSON::array_to_vector<std::string>(JSON::get_array(*mixed, "a")),
            (std::vector<std::string>{"1", "true", "x"}));
}

TEST(JSON, StringifyIsCompactInTheObjectsOrder) {
  // An object built without this option hands out its keys sorted, which would put "a" first and
  // hide whether stringify follows the object's own order.
  Poco::JSON::Object ordered(Poco::JSON_PRESERVE_KEY_ORDER);
  ordered.set("b", 1);
  ordered.set("a", "x");
  EXPECT_EQ(JSON::stringify(ordered), R"({"b":1,"a":"x"})");
  // The blanks of the source do not survive parsing, so the compact text comes from the writer
  // alone.
  const auto nested = parse_object(R"({ "o" : { "k" : [ 1, 2 ] } })");
  EXPECT_EQ(JSON::stringify(*nested), R"({"o":{"k":[1,2]}})");
}

TEST(JSON, AsIsArraysKeepWhatTheFiniteOnesReplace) {
  const std::vector<double> values = {1.5, std::nan(""),
                                      -std::numeric_limits<double>::infinity()};
  const auto as_is = JSON::vector_to_array_ptr_as_is(values);
  ASSERT_EQ(as_is->size(), 3u);
  EXPECT_EQ(as_is->getElement<double>(0), 1.5);
  // NaN is unequal to itself, so an equality check could not pass even with the right value.
  EXPECT_TRUE(std::isnan(as_is->getElement<double>(1)));
  EXPECT_EQ(as_is->getElement<double>(2),
            -std::numeric_limits<double>::infinity());
  // The same vector through the other conversion turns both NaN and minus infinity into 0. Pick
  // the as-is variant only where the reader can deal with such numbers.
  EXPECT_EQ(JSON::array_to_vector<double>(JSON::vector_to_array_ptr(values)),
            (std::vector<double>{1.5, 0.0, 0.0}));

  // Objects are shared, not copied; by-value arrays hold the same elements.
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  const auto objects = JSON::vector_to_array_ptr_as_is(
      std::vector<Poco::JSON::Object::Ptr>{obj});
  // The addresses are compared, so a later change to obj also shows in the array.
  EXPECT_EQ(objects->getObject(0).get(), obj.get());
  EXPECT_EQ(JSON::vector_to_array_as_is(values).size(), 3u);
  EXPECT_EQ(JSON::stringify(JSON::vector_to_array(std::vector<int>{1, 2})),
            "[1,2]");
}

}  // namespace

// One parser for commands, configuration files and stored build histories:
// an object, or nullptr for JSON that is no object, and the parser's own
// error for text that is no JSON.
TEST(JSON, ParseObjectTellsObjectsFromOtherJson) {
  const auto obj = JSON::parse_object(R"({"b": 1, "a": [2]})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(JSON::get_value<int>(*obj, "b"), 1);
  // An array is valid JSON, so this is a null pointer and no exception. The caller must check it
  // before use. An array that holds an object is not unwrapped either.
  EXPECT_FALSE(JSON::parse_object("[1, 2]"));
  EXPECT_FALSE(JSON::parse_object("[{\"a\": 1}]"));
  // The text breaks off after the colon. That is an error of the parser and not the null result
  // for other JSON.
  EXPECT_THROW(JSON::parse_object("{\"a\": "), Poco::Exception);
  EXPECT_THROW(JSON::parse("not json"), Poco::Exception);
}

TEST(JSON, ParseKeepsTheKeyOrderWhenAsked) {
  // The second argument asks for the order of the source. Sorted keys would come out as a, m, z,
  // so z, a, m can tell the two apart.
  const auto obj = JSON::parse_object(R"({"z": 1, "a": 2, "m": 3})", true);
  ASSERT_TRUE(obj);
  EXPECT_EQ(JSON::stringify(*obj), R"({"z":1,"a":2,"m":3})");
}
