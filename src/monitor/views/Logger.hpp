// The rings of the engines' last log lines, per project.
#ifndef MONITOR_VIEWS_LOGGER_HPP_
#define MONITOR_VIEWS_LOGGER_HPP_

#include <Poco/Net/StreamSocket.h>

#include <deque>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "framing/Framing.hpp"

namespace monitor::views {

/// The ring of one project's last log lines.
class LogEntries {
 public:
  explicit LogEntries(int _capacity) : capacity_(_capacity) {}

  /// Reads one framed string (the line), which must have come whole by the
  /// deadline, and appends it; on a read error or when the line is late
  /// nothing changes.
  void log(Poco::Net::StreamSocket& _conn, const framing::Deadline& _deadline);

  /// Appends a line, dropping the oldest when the ring is full.
  void append(std::string _line);

  /// The lines joined by two line breaks, followed by two line breaks.
  std::string make_log() const;

 private:
  const int capacity_;
  std::deque<std::string> logs_;
  mutable std::shared_mutex mtx_;
};

/// The engines' log lines, the last `_capacity` of each project.
class Logger {
 public:
  explicit Logger(int _capacity = 200) : capacity_(_capacity) {}

  /// The handler of the TCP command `log`: finds or creates the project's
  /// ring and lets it read and store the line, which must have come by the
  /// deadline. Nothing is replied.
  void log(const std::string& _project, Poco::Net::StreamSocket& _conn,
           const framing::Deadline& _deadline);

  /// The ring of the project, made when missing.
  std::shared_ptr<LogEntries> add_log_entries(const std::string& _project);

  /// The ring of the project, or throws "No log entries for project '...'".
  std::shared_ptr<LogEntries> get_log_entries(
      const std::string& _project) const;

  /// The text of the project's ring, or empty when it has none.
  std::string make_log(const std::string& _project) const;

 private:
  const int capacity_;
  std::map<std::string, std::shared_ptr<LogEntries>> logs_;
  mutable std::shared_mutex mtx_;
};

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_LOGGER_HPP_
