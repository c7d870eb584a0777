#include "monitor/views/Logger.hpp"

#include <mutex>
#include <stdexcept>

#include "monitor/api/communication/Communication.hpp"

namespace monitor::views {

void logEntries::Log(Poco::Net::StreamSocket& conn) {
  std::string line;
  try {
    line = api::communication::RecvString(conn);
  } catch (const std::exception&) {
    return;
  }
  Append(std::move(line));
}

void logEntries::Append(std::string line) {
  const std::unique_lock<std::shared_mutex> lock(mtx_);
  while (!logs_.empty() && static_cast<int>(logs_.size()) >= capacity_) {
    logs_.pop_front();
  }
  logs_.push_back(std::move(line));
}

std::string logEntries::MakeLog() const {
  const std::shared_lock<std::shared_mutex> lock(mtx_);
  std::string text;
  for (std::size_t i = 0; i < logs_.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += logs_[i];
  }
  text += "\n\n";
  return text;
}

std::shared_ptr<logEntries> Logger::addLogEntries(const std::string& project) {
  if (capacity_ < 1) {
    throw std::runtime_error("capacity must be >= 1");
  }
  auto& entry = logs_[project];
  if (!entry) {
    entry = std::make_shared<logEntries>(capacity_);
  }
  return entry;
}

void Logger::Log(const std::string& project, Poco::Net::StreamSocket& conn) {
  std::shared_ptr<logEntries> entries;
  {
    const std::unique_lock<std::shared_mutex> lock(mtx_);
    try {
      entries = addLogEntries(project);
    } catch (const std::exception&) {
      return;
    }
  }
  entries->Log(conn);
}

std::shared_ptr<logEntries> Logger::getLogEntries(
    const std::string& project) const {
  const std::shared_lock<std::shared_mutex> lock(mtx_);
  const auto it = logs_.find(project);
  if (it == logs_.end()) {
    throw std::runtime_error("No log entries for project '" + project + "'");
  }
  return it->second;
}

std::string Logger::MakeLog(const std::string& project) const {
  std::shared_ptr<logEntries> entries;
  try {
    entries = getLogEntries(project);
  } catch (const std::exception&) {
    return "";
  }
  return entries->MakeLog();
}

}  // namespace monitor::views
