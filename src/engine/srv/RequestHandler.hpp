#ifndef ENGINE_SRV_REQUESTHANDLER_HPP_
#define ENGINE_SRV_REQUESTHANDLER_HPP_

// Serves one connection whose first frame the server has read (or failed to
// read: a peer other than 127.0.0.1, a bad length, a client that closed or was
// too slow): parses the JSON command and calls its handler.

#include <Poco/JSON/Object.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <atomic>
#include <string>

#include "engine/communication/Logger.hpp"
#include "engine/communication/Receiver.hpp"
#include "engine/config/Options.hpp"
#include "engine/srv/Handlers.hpp"
#include "engine/srv/Server.hpp"
#include "fct/Ref.hpp"

namespace engine {
namespace srv {

/// Serves one connection whose first frame the server has read (or failed
/// to read: a peer other than 127.0.0.1, a bad length, a client that closed
/// or was too slow): parses the JSON command and calls its handler. Every
/// error is logged with "Error: " and its text is sent to the client.
class RequestHandler {
 public:
  /// How long a new connection may take to send its command. An idle or
  /// slow client must not hold a worker for long: others wait for it. A
  /// later frame of the command may take longer, but the client must not
  /// fall silent for as long (communication::Receiver::FRAME_TIMEOUT_SECONDS).
  static constexpr int FIRST_FRAME_TIMEOUT_SECONDS =
      communication::Receiver::FRAME_TIMEOUT_SECONDS;

  /// The socket's own receive time-out: the longest wait of one receive
  /// that has no limit of its own (every frame that a command awaits from
  /// its client has the shorter limit of silence of
  /// communication::Receiver::FRAME_TIMEOUT_SECONDS). It bounds each wait
  /// for bytes, not a whole frame, so it never cuts a transfer that keeps
  /// bringing bytes, however long it takes.
  static constexpr int LATER_FRAMES_TIMEOUT_SECONDS = 600;

  RequestHandler(const Handlers& _handlers,
                 const fct::Ref<const communication::Logger>& _logger,
                 const config::Options& _options, std::atomic<bool>* _shutdown)
      : handlers_(_handlers),
        logger_(_logger),
        options_(_options),
        shutdown_(_shutdown) {}

  /// Serves the connection; never throws a standard exception.
  void run(Poco::Net::StreamSocket& _socket, const FirstFrame& _frame) const;

  /// Whether the command is one that is answered by closing the connection
  /// alone (`is_alive`, which is what the monitor asks to tell a live engine
  /// from a dead one); it is then logged as run() logs a command. The
  /// server calls this on its reading thread, so that the probe is answered
  /// at once even when every worker serves a long command: a busy engine
  /// must never look dead. Anything else, an `is_alive` without its name
  /// among it, is left to run().
  bool answered_by_closing(Poco::Net::StreamSocket& _socket,
                           const std::string& _text) const;

  /// The number of command names the engine knows: those it serves, those
  /// this build does not offer and the three service commands.
  static std::size_t num_commands();

 private:
  /// Calls the handler of the command; throws "Unknown command: '...'".
  void dispatch(const std::string& _type, const std::string& _name,
                const Poco::JSON::Object& _cmd,
                Poco::Net::StreamSocket* _socket) const;

 private:
  Handlers handlers_;
  fct::Ref<const communication::Logger> logger_;
  config::Options options_;
  std::atomic<bool>* shutdown_;
};

}  // namespace srv
}  // namespace engine

#endif  // ENGINE_SRV_REQUESTHANDLER_HPP_
