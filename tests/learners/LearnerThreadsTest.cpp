// What the learners' workers share besides their meetings: the spread of
// population rows by join key, the peripheral tables by name, the progress
// line of shared work.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "learners/CollectiveLogger.hpp"
#include "learners/PeripheralMap.hpp"
#include "learners/Scatterer.hpp"
#include "support/TextChecks.hpp"

namespace {

using kelto::test::error_of;

// Checks three helpers of the learners one by one, with no threads started: the assignment of rows
// to workers, the lookup of peripheral tables and the progress count. With four rows of key 5
// among ten, an even load of 5 and 5 needs that key plus one single-row key on one worker, and the
// rest on the other.
TEST(LearnerThreads, ScatterKeepsKeysTogetherAndBalances) {
  const std::vector<std::int32_t> keys = {5, 5, 5, 5, 1, 1, 2, 2, 3, 7};
  const auto workers = learners::Scatterer::scatter(keys, 2);
  ASSERT_EQ(workers.size(), keys.size());
  std::vector<size_t> load(2, 0);
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = 0; j < keys.size(); ++j) {
      if (keys[i] == keys[j]) {
        EXPECT_EQ(workers[i], workers[j]);
      }
    }
    // at() throws if a worker number is 2 or more.
    ++load.at(workers[i]);
  }
  EXPECT_EQ(load, (std::vector<size_t>{5, 5}));
  EXPECT_EQ(learners::Scatterer::scatter(keys, 2), workers);
}

TEST(LearnerThreads, PeripheralMapAndProgress) {
  const learners::PeripheralMap map({"a", "b"});
  EXPECT_EQ(map.find("b"), 1u);
  EXPECT_EQ(error_of([&] { map.find("c"); }),
            "Placeholder named 'c' not found.");
  // No tables are passed for two names, so the count is refused even though "a" is known.
  EXPECT_EQ(error_of([&] { map.table({}, "a"); }),
            "The number of peripheral tables does not match the number of "
            "peripheral placeholders.");

  class Lines : public logging::AbstractLogger {
   public:
    void log(const std::string& _msg) const override { lines.push_back(_msg); }
    // Mutable because log() is const.
    mutable std::vector<std::string> lines;
  };
  const auto lines = std::make_shared<Lines>();
  learners::CollectiveLogger progress(lines, 200);
  progress.increment(1, 50, "rows");
  // The call with 1 adds its rows without a line; the call with 0 reports the sum, 100 of 200.
  progress.increment(0, 50, "rows");
  EXPECT_EQ(lines->lines,
            (std::vector<std::string>{"Built 100 rows. Progress: 50%."}));
  EXPECT_EQ(progress.done(), 100u);
}

}  // namespace
