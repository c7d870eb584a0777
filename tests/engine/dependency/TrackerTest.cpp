// Tests of src/engine/dependency/Tracker.hpp: retrieves copies by whole
// fingerprint.

#include "engine/dependency/Tracker.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "jsonutils/JSON.hpp"

namespace {

/// A stand-in fitted part: a fingerprint and a value that a fit changes.
struct Part {
  Poco::JSON::Object::Ptr fingerprint() const {
    return jsonutils::JSON::parse_object(text_);
  }
  // Copying through make_shared gives a separate, writable object even when the source is const,
  // so the test can change what it gets back.
  std::shared_ptr<Part> clone() const { return std::make_shared<Part>(*this); }

  std::string text_;
  int value_ = 0;
};

std::shared_ptr<const Part> part(const std::string& _text, const int _value) {
  return std::make_shared<const Part>(Part{_text, _value});
}

TEST(Tracker, RetrievesCopiesByWholeFingerprint) {
  engine::dependency::Tracker<Part> tracker;
  EXPECT_FALSE(tracker.retrieve(jsonutils::JSON::parse_object(R"({"a":1})")));

  tracker.add(part(R"({"a":1})", 1));
  // The fingerprint equals that of the part before, so this part takes its place: the size stays 1
  // and value 2 comes back.
  tracker.add(part(R"({"a":1})", 2));
  EXPECT_EQ(tracker.size(), 1u);

  const auto copy =
      tracker.retrieve(jsonutils::JSON::parse_object(R"({"a":1})"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->value_, 2);
  // This write has to stay in the copy, so the next retrieval must still give 2.
  copy->value_ = 99;
  EXPECT_EQ(
      tracker.retrieve(jsonutils::JSON::parse_object(R"({"a":1})"))->value_, 2);
  // The key is the same but its value differs, which must not match.
  EXPECT_FALSE(tracker.retrieve(jsonutils::JSON::parse_object(R"({"a":2})")));
}

}  // namespace
