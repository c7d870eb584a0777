// The rings of the engines' last log lines, per project.
#include "monitor/views/Logger.hpp"

#include <mutex>
#include <stdexcept>

namespace monitor::views {

void LogEntries::log(Poco::Net::StreamSocket& _conn,
                     const framing::Deadline& _deadline) {
  std::string line;
  try {
    line = framing::recv_string(_conn, _deadline);
  } catch (const std::exception&) {
    return;
  }
  append(std::move(line));
}

void LogEntries::append(std::string _line) {
  const std::unique_lock<std::shared_mutex> lock(mtx_);
  while (!logs_.empty() && static_cast<int>(logs_.size()) >= capacity_) {
    logs_.pop_front();
  }
  logs_.push_back(std::move(_line));
}

std::string LogEntries::make_log() const {
  const std::shared_lock<std::shared_mutex> lock(mtx_);
  std::string text;
  for (std::size_t i = 0; i < logs_.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += logs_[i];
  }
  text += "\n\n";
  return text;
}

std::shared_ptr<LogEntries> Logger::add_log_entries(
    const std::string& _project) {
  if (capacity_ < 1) {
    throw std::runtime_error("capacity must be >= 1");
  }
  auto& entry = logs_[_project];
  if (!entry) {
    entry = std::make_shared<LogEntries>(capacity_);
  }
  return entry;
}

void Logger::log(const std::string& _project, Poco::Net::StreamSocket& _conn,
                 const framing::Deadline& _deadline) {
  std::shared_ptr<LogEntries> entries;
  {
    const std::unique_lock<std::shared_mutex> lock(mtx_);
    try {
      entries = add_log_entries(_project);
    } catch (const std::exception&) {
      return;
    }
  }
  entries->log(_conn, _deadline);
}

std::shared_ptr<LogEntries> Logger::get_log_entries(
    const std::string& _project) const {
  const std::shared_lock<std::shared_mutex> lock(mtx_);
  const auto it = logs_.find(_project);
  if (it == logs_.end()) {
    throw std::runtime_error("No log entries for project '" + _project + "'");
  }
  return it->second;
}

std::string Logger::make_log(const std::string& _project) const {
  std::shared_ptr<LogEntries> entries;
  try {
    entries = get_log_entries(_project);
  } catch (const std::exception&) {
    return "";
  }
  return entries->make_log();
}

}  // namespace monitor::views
