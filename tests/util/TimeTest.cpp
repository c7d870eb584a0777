// Tests of src/util/Time.hpp: calendar agrees with a day by day count; leap
// years.

#include "util/Time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "util/Parser.hpp"

namespace {

using util::Time;

/// The date as "YYYY-MM-DD" (years 0 to 9999).
std::string iso(std::int64_t y, unsigned m, unsigned d) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%04d-%02u-%02u", static_cast<int>(y), m, d);
  return buf;
}

// Walks the calendar day by day from 1970-01-01, forwards and backwards, by
// counting month lengths by hand, and compares every day with the
// conversions, the calendar fields and the time-stamp texts built on them.
TEST(Time, CalendarAgreesWithADayByDayCount) {
  const unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const auto month_length = [&](std::int64_t y, unsigned m) {
    return lengths[m - 1] + (m == 2 && Time::is_leap_year(y) ? 1u : 0u);
  };
  const std::vector<std::string> formats = {"%Y-%m-%d"};

  for (const int step : {1, -1}) {
    std::int64_t y = 1970;
    unsigned m = 1;
    unsigned d = 1;
    for (std::int64_t days = 0; days * step <= 730000; days += step) {
      const auto date = Time::civil_from_days(days);
      ASSERT_EQ(date.year, y) << days;
      ASSERT_EQ(date.month, m) << days;
      ASSERT_EQ(date.day, d) << days;
      ASSERT_EQ(Time::days_from_civil(y, m, d), days);

      const double t = static_cast<double>(days) * 86400.0;
      ASSERT_EQ(Time::year(t + 1.0), static_cast<double>(y));
      ASSERT_EQ(Time::month(t + 86399.0), static_cast<double>(m));
      ASSERT_EQ(Time::day(t), static_cast<double>(d));

      if (days % 97 == 0 && y >= 1 && y <= 9999) {
        ASSERT_EQ(util::Parser::ts_to_string(t), iso(y, m, d));
        const auto [parsed, ok] =
            util::Parser::to_time_stamp(iso(y, m, d), formats);
        ASSERT_TRUE(ok) << iso(y, m, d);
        ASSERT_EQ(parsed, t);
      }

      if (step > 0) {
        if (++d > month_length(y, m)) {
          d = 1;
          if (++m > 12) {
            m = 1;
            ++y;
          }
        }
      } else if (--d == 0) {
        if (--m == 0) {
          m = 12;
          --y;
        }
        d = month_length(y, m);
      }
    }
  }
}

TEST(Time, LeapYears) {
  for (const auto& [year, leap] :
       std::vector<std::pair<std::int64_t, bool>>{{1900, false},
                                                  {2000, true},
                                                  {2023, false},
                                                  {2024, true},
                                                  {0, true},
                                                  {-4, true},
                                                  {-100, false},
                                                  {-400, true}}) {
    EXPECT_EQ(Time::is_leap_year(year), leap) << year;
  }
  // 29 February exists only in leap years.
  EXPECT_FALSE(util::Parser::to_time_stamp("2023-02-29", {"%Y-%m-%d"}).second);
  EXPECT_TRUE(util::Parser::to_time_stamp("2024-02-29", {"%Y-%m-%d"}).second);
}

}  // namespace
