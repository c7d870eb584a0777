// Tests of src/debug/Assert.hpp: throws exactly the message.

#include "debug/Assert.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AssertTest, ThrowsExactlyTheMessage) {
  try {
    debug::Assert::throw_exception("Something is wrong.");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Something is wrong.");
  }
}

}  // namespace
