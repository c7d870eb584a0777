#ifndef MONITOR_VIEWS_LOGGER_HPP_
#define MONITOR_VIEWS_LOGGER_HPP_

#include <Poco/Net/StreamSocket.h>

#include <deque>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace monitor::views {

/// The ring of one project's last log lines.
class logEntries {
 public:
  explicit logEntries(int capacity) : capacity_(capacity) {}

  /// Reads one framed string (the line) and appends it; on a read error
  /// nothing changes.
  void Log(Poco::Net::StreamSocket& conn);

  /// Appends a line, dropping the oldest when the ring is full.
  void Append(std::string line);

  /// The lines joined by two line breaks, followed by two line breaks.
  std::string MakeLog() const;

 private:
  const int capacity_;
  std::deque<std::string> logs_;
  mutable std::shared_mutex mtx_;
};

/// The engines' log lines, the last `capacity` of each project.
class Logger {
 public:
  explicit Logger(int capacity = 200) : capacity_(capacity) {}

  /// The handler of the TCP command `log`: finds or creates the project's
  /// ring and lets it read and store the line. Nothing is replied.
  void Log(const std::string& project, Poco::Net::StreamSocket& conn);

  /// The ring of the project, made when missing.
  std::shared_ptr<logEntries> addLogEntries(const std::string& project);

  /// The ring of the project, or throws "No log entries for project '...'".
  std::shared_ptr<logEntries> getLogEntries(const std::string& project) const;

  /// The text of the project's ring, or empty when it has none.
  std::string MakeLog(const std::string& project) const;

 private:
  const int capacity_;
  std::map<std::string, std::shared_ptr<logEntries>> logs_;
  mutable std::shared_mutex mtx_;
};

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_LOGGER_HPP_
