// One engine operation over a connection of its own.
#ifndef MONITOR_API_COMMUNICATION_CONVERSATION_HPP_
#define MONITOR_API_COMMUNICATION_CONVERSATION_HPP_

#include <Poco/Net/StreamSocket.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "monitor/api/communication/Communication.hpp"

/// One engine operation: a connection of its own, closed on every way out.
namespace monitor::api::communication {

template <class Talk>
auto converse(const int _port, const Talk& _talk)
    -> decltype(_talk(std::declval<Poco::Net::StreamSocket&>())) {
  auto socket = create_connection_to_engine(_port);
  try {
    if constexpr (std::is_void_v<decltype(_talk(socket))>) {
      _talk(socket);
      close_socket(socket);
    } else {
      auto result = _talk(socket);
      close_socket(socket);
      return result;
    }
  } catch (...) {
    close_socket(socket);
    throw;
  }
}

/// Throws the reply as the error unless it is exactly `_expected`.
inline void expect(const std::string& _reply, const std::string& _expected) {
  if (_reply != _expected) {
    throw std::runtime_error(_reply);
  }
}

/// Reads one reply (dropping progress lines) and expects "Success!".
inline void expect_success(Poco::Net::StreamSocket& _socket) {
  expect(log(_socket, nullptr), "Success!");
}

}  // namespace monitor::api::communication

#endif  // MONITOR_API_COMMUNICATION_CONVERSATION_HPP_
