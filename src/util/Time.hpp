#ifndef UTIL_TIME_HPP_
#define UTIL_TIME_HPP_

// Calendar fields of time stamps (UTC, proleptic Gregorian calendar).

#include <cmath>
#include <cstdint>
#include <limits>

namespace util {

/// Calendar fields of time stamps (seconds since 1970-01-01 00:00:00 UTC),
/// taken in UTC in the proleptic Gregorian calendar, without leap seconds.
/// NaN and infinite inputs give NaN. The fraction of a second is dropped
/// toward 1970. The conversions between day counts and calendar dates here
/// are the system's only ones: the readers and writers of time-stamp text use
/// them too.
class Time {
 public:
  /// A date of the proleptic Gregorian calendar.
  struct CivilDate {
    std::int64_t year = 0;
    unsigned month = 0;  // 1 to 12
    unsigned day = 0;    // 1 to 31
  };

  /// The date that lies the given number of days after 1970-01-01 (before
  /// it when negative). Counted in eras of 400 years, so that it holds for
  /// every day count whose year fits.
  static CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe =
        (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    CivilDate date;
    date.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
  }

  /// The number of days from 1970-01-01 to the date (negative before it);
  /// the inverse of civil_from_days for valid dates.
  static std::int64_t days_from_civil(std::int64_t year, unsigned month,
                                      unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy =
        (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
  }

  /// Whether the year has 29 February.
  static bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  }

  static double year(const double x) { return field<&Fields::year>(x); }

  static double month(const double x) { return field<&Fields::month>(x); }

  static double day(const double x) { return field<&Fields::day>(x); }

  static double hour(const double x) { return field<&Fields::hour>(x); }

  static double minute(const double x) { return field<&Fields::minute>(x); }

  static double second(const double x) { return field<&Fields::second>(x); }

  /// 0 for Sunday to 6 for Saturday.
  static double weekday(const double x) { return field<&Fields::weekday>(x); }

  /// 1 for 1 January to 366.
  static double yearday(const double x) { return field<&Fields::yearday>(x); }

 private:
  /// One calendar field of the time stamp as a number, NaN for none.
  template <auto member>
  static double field(const double x) {
    const auto f = fields(x);
    return f.valid ? static_cast<double>(f.*member) : nan();
  }

  struct Fields {
    bool valid = false;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    unsigned weekday = 0;
    std::int64_t yearday = 0;
  };

  static double nan() { return std::numeric_limits<double>::quiet_NaN(); }

  static Fields fields(const double x) {
    Fields f;

    // Whole seconds whose count of microseconds fits a signed 64-bit integer
    // (about 292,000 years either side of 1970); beyond that no field.
    constexpr double limit = 9223372036854.0;

    if (std::isnan(x) || std::isinf(x) || std::fabs(x) > limit) {
      return f;
    }

    const auto s = static_cast<std::int64_t>(std::trunc(x));

    constexpr std::int64_t seconds_per_day = 86400;

    auto days = s / seconds_per_day;
    auto rem = s % seconds_per_day;
    if (rem < 0) {
      rem += seconds_per_day;
      --days;
    }

    const auto date = civil_from_days(days);
    const std::int64_t y = date.year;
    const std::int64_t m = date.month;
    const std::int64_t d = date.day;

    static constexpr std::int64_t cumulative[12] = {
        0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const std::int64_t yday =
        cumulative[m - 1] + d + ((is_leap_year(y) && m > 2) ? 1 : 0);

    // 1970-01-01 was a Thursday (4).
    std::int64_t wd = (days + 4) % 7;
    if (wd < 0) {
      wd += 7;
    }

    f.valid = true;
    f.year = y;
    f.month = static_cast<unsigned>(m);
    f.day = static_cast<unsigned>(d);
    f.hour = rem / 3600;
    f.minute = (rem % 3600) / 60;
    f.second = rem % 60;
    f.weekday = static_cast<unsigned>(wd);
    f.yearday = yday;

    return f;
  }
};

}  // namespace util

#endif  // UTIL_TIME_HPP_
