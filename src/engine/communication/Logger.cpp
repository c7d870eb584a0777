#include "engine/communication/Logger.hpp"

#include <iostream>
#include <sstream>

#include "engine/communication/Sender.hpp"

namespace engine {
namespace communication {

void Logger::log(const std::string& _msg) const {
  const auto time_str = Monitor::ctime_now();
  {
    // One write per message, so that lines of different threads stay whole.
    std::ostringstream out;
    out << time_str << _msg << "\n\n";
    std::cout << out.str() << std::flush;
  }
  try {
    const auto socket = monitor_->connect(true);
    Sender::send_string(monitor_->make_cmd("log", Poco::JSON::Object()),
                        socket.get());
    Sender::send_string(time_str + _msg, socket.get());
  } catch (std::exception& e) {
    std::cout << "Could not send the log message to the Kelto monitor: "
              << e.what() << "\n\n"
              << std::flush;
  }
}

}  // namespace communication
}  // namespace engine
