// Time stamps as RFC 3339 and HTTP date texts.
#ifndef MONITOR_DATA_HELPERS_TIME_HPP_
#define MONITOR_DATA_HELPERS_TIME_HPP_

#include <chrono>
#include <string>

namespace monitor::data::helpers {

/// RFC 3339 with fractional seconds in the local zone: the fraction has one
/// to nine digits without trailing zeros (none when it is zero), the zone
/// is "Z" for UTC, else +hh:mm or -hh:mm.
std::string rfc3339_nano(std::chrono::system_clock::time_point _t);

/// An HTTP date in GMT, as cookies carry it ("Mon, 02 Jan 2006 15:04:05
/// GMT").
std::string http_date(std::chrono::system_clock::time_point _t);

/// The local time of day as hh:mm:ss.
std::string time_of_day(std::chrono::system_clock::time_point _t);

}  // namespace monitor::data::helpers

#endif  // MONITOR_DATA_HELPERS_TIME_HPP_
