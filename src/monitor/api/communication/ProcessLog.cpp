// Writes one line to the monitor's process log (standard error), prefixed with
// the local date and time as "YYYY/MM/DD hh:mm:ss ".

#include "monitor/api/communication/ProcessLog.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace monitor::api::communication {

std::string log_prefix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

void log_line(const std::string& _message) {
  static std::mutex mtx;
  std::string line = log_prefix() + _message;
  if (line.empty() || line.back() != '\n') line += '\n';
  const std::lock_guard<std::mutex> lock(mtx);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace monitor::api::communication
