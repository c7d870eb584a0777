// The update check's address, answer and version comparison, and the JSON
// text of the answers.

#include "monitor/data/UpdateData.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "monitor/data/helpers/Write.hpp"

namespace {

namespace data = monitor::data;

TEST(UpdateCheck, AddressAnswerAndVersions) {
  // One slash joins base and path whether or not the base ends in one; an empty base leaves the
  // bare path.
  EXPECT_EQ(data::update_url("http://u.example"),
            "http://u.example/check_for_updates");
  EXPECT_EQ(data::update_url("http://u.example/"),
            "http://u.example/check_for_updates");
  EXPECT_EQ(data::update_url(""), "/check_for_updates");
  // A fresh installation asks nobody.
  EXPECT_EQ(data::new_update_data(monitor::config::Environment()), nullptr);

  // The extra key x is passed over, while a top-level array throws: the answer has to be an
  // object.
  const auto d = data::parse_update_data(
      "{\"latest_version_\":\"1.4\",\"update_message_\":\"m\",\"x\":1}");
  EXPECT_EQ(d.latest_version_, "1.4");
  EXPECT_EQ(d.update_message_, "m");
  EXPECT_THROW(data::parse_update_data("[]"), std::exception);

  struct Case {
    std::string latest;
    bool newer;
  };
  // Parts compare as numbers, so 1.10.0 is newer than 1.3.1 although it sorts lower as text, and
  // 01.3.1 counts as equal. An empty version or one with a suffix is not newer.
  const std::vector<Case> cases = {
      {"1.10.0", true},     {"1.3.2", true},   {"2", true},
      {"1.3.1.1", true},    {"1.3.1", false},  {"1.3.0", false},
      {"1.2.10", false},    {"01.3.1", false}, {"", false},
      {"1.3.1-rc1", false}, {"1.3.10", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data::is_newer_version(c.latest, "1.3.1"), c.newer) << c.latest;
  }
}

TEST(JsonAnswers, CompactTextWithHtmlCharactersEscaped) {
  using data::helpers::JsonValue;
  // b stands before a, so the expected text also proves that members keep their given order.
  const JsonValue v(
      JsonValue::Object{{"b", JsonValue::Array{1, 2.5, true, nullptr}},
                        {"a", "<x> & \"y\"\n"},
                        {"n", 1e21},
                        {"z", 0.1}});
  EXPECT_EQ(v.dump(),
            "{\"b\":[1,2.5,true,null],\"a\":\"\\u003cx\\u003e \\u0026 "
            "\\\"y\\\"\\n\",\"n\":1e+21,\"z\":0.1}");
  // JSON has no NaN or infinity, so dump throws, also for a value nested in an array.
  EXPECT_THROW(JsonValue(std::nan("")).dump(), std::runtime_error);
  EXPECT_THROW(
      JsonValue(JsonValue::Array{std::numeric_limits<double>::infinity()})
          .dump(),
      std::runtime_error);
}

}  // namespace
