// Time stamps as RFC 3339 and HTTP date texts.
#include "monitor/data/helpers/Time.hpp"

#include <cstdio>
#include <ctime>

namespace monitor::data::helpers {

namespace {

struct Split {
  std::time_t seconds_;
  long nanos_;
};

Split split(std::chrono::system_clock::time_point _t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      _t.time_since_epoch())
                      .count();
  auto s = ns / 1000000000;
  auto rest = ns % 1000000000;
  if (rest < 0) {
    rest += 1000000000;
    --s;
  }
  return {static_cast<std::time_t>(s), static_cast<long>(rest)};
}

}  // namespace

std::string rfc3339_nano(std::chrono::system_clock::time_point _t) {
  const auto [secs, nanos] = split(_t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (nanos != 0) {
    std::snprintf(buf, sizeof(buf), "%09ld", nanos);
    std::string frac = buf;
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    out += "Z";
  } else {
    const long a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof(buf), "%c%02ld:%02ld", off < 0 ? '-' : '+',
                  a / 3600, (a % 3600) / 60);
    out += buf;
  }
  return out;
}

std::string http_date(std::chrono::system_clock::time_point _t) {
  const auto secs = split(_t).seconds_;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string time_of_day(std::chrono::system_clock::time_point _t) {
  const auto secs = split(_t).seconds_;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d", tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

}  // namespace monitor::data::helpers
