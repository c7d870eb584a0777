// A stand-in monitor for the engine's tests, which keeps the commands it
// receives.

#include "support/StandInMonitor.hpp"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include "support/EngineClient.hpp"
#include "support/Framing.hpp"

namespace kelto::test {

namespace {

// Serves a loopback TCP port on which each connection delivers one command, is recorded and gets
// its answers. The server's factory makes one of these connection objects per client, and its
// run() works on a pool thread, calling back into the StandInMonitor through a plain pointer. Test
// threads read the record or wait for a message meanwhile, so the recorded messages and the
// configured answers are touched only under mtx_, and record() wakes the waiting threads through
// cond_.
class MonitorConnection : public Poco::Net::TCPServerConnection {
 public:
  MonitorConnection(const Poco::Net::StreamSocket& _socket,
                    StandInMonitor* _monitor)
      : Poco::Net::TCPServerConnection(_socket), monitor_(_monitor) {}

  void run() override {
    try {
      // A peer that sends nothing for 30 seconds makes the read throw, which ends run() and frees
      // its pool thread.
      socket().setReceiveTimeout(Poco::Timespan(30, 0));
      MonitorMessage msg;
      msg.raw = recv_string(socket());
      try {
        Poco::JSON::Parser parser;
        auto obj = parser.parse(msg.raw).extract<Poco::JSON::Object::Ptr>();
        if (obj) {
          msg.type = obj->optValue<std::string>("type_", "");
          msg.project = obj->optValue<std::string>("project_", "");
          if (auto body = obj->getObject("body_")) {
            msg.body = to_json(*body);
          }
        }
      } catch (...) {
        // Not a JSON command: recorded by its raw text alone.
      }
      // A "log" command is followed by a second string. It is read before recording, so that
      // wait_for_text can search it in extra.
      if (msg.type == "log") {
        msg.extra = recv_string(socket());
      }
      auto answers = monitor_->scripted_answers(msg.type);
      // An empty list counts as no script, so set_answers with an empty list brings the default
      // answer back.
      if (answers.empty()) {
        answers.push_back(msg.type == "isalive" ? monitor_->alive_answer()
                                                : "Success!");
      }
      // Recording comes before answering: once the engine has its reply, a test finds the command
      // in received(). The answers are worked out earlier because this call moves msg away.
      monitor_->record(std::move(msg));
      try {
        for (const auto& answer : answers) {
          send_string(socket(), answer);
        }
      } catch (...) {
        // The engine does not read the answer to "log".
      }
    } catch (...) {
      // A peer that left before its answer: the record above still counts.
    }
  }

 private:
  StandInMonitor* monitor_;
};

class MonitorFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  explicit MonitorFactory(StandInMonitor* _monitor) : monitor_(_monitor) {}

  // The server takes ownership of the returned connection and deletes it after run().
  Poco::Net::TCPServerConnection* createConnection(
      const Poco::Net::StreamSocket& _socket) override {
    return new MonitorConnection(_socket, monitor_);
  }

 private:
  StandInMonitor* monitor_;
};

}  // namespace

StandInMonitor::StandInMonitor(int _port) {
  Poco::Net::ServerSocket socket;
  socket.bind(
      Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(_port)),
      true);
  socket.listen(64);
  // With _port 0 the system picks a free port, so the actual one is read back after binding.
  port_ = socket.address().port();
  pool_ = std::make_unique<Poco::ThreadPool>(2, 32);
  auto params = new Poco::Net::TCPServerParams();
  // This matches the pool's maximum of 32 threads; further connections wait in the queue, up to
  // 256.
  params->setMaxThreads(32);
  params->setMaxQueued(256);
  // The server takes over the factory and the params, so neither is deleted here.
  server_ = std::make_unique<Poco::Net::TCPServer>(new MonitorFactory(this),
                                                   *pool_, socket, params);
  server_->start();
}

StandInMonitor::~StandInMonitor() {
  // Stopping first keeps new connections from being served; joinAll then waits for the running
  // ones, which still use this object.
  server_->stop();
  pool_->joinAll();
}

std::vector<MonitorMessage> StandInMonitor::received() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return received_;
}

std::vector<MonitorMessage> StandInMonitor::received(
    const std::string& _type) const {
  std::lock_guard<std::mutex> lock(mtx_);
  std::vector<MonitorMessage> out;
  for (const auto& msg : received_) {
    if (msg.type == _type) {
      out.push_back(msg);
    }
  }
  return out;
}

bool StandInMonitor::wait_for(const std::string& _type,
                              std::chrono::milliseconds _timeout) {
  return wait_for_text(_type, "", _timeout);
}

bool StandInMonitor::wait_for_text(const std::string& _type,
                                   const std::string& _text,
                                   std::chrono::milliseconds _timeout) {
  std::unique_lock<std::mutex> lock(mtx_);
  // The condition is checked before the first wait, so a message that arrived earlier counts.
  // Messages are not used up: a second call with the same arguments returns true at once. After
  // the timeout the result is false.
  return cond_.wait_for(lock, _timeout, [&] {
    for (const auto& msg : received_) {
      if (msg.type == _type && (msg.extra.find(_text) != std::string::npos ||
                                msg.body.find(_text) != std::string::npos)) {
        return true;
      }
    }
    return false;
  });
}

void StandInMonitor::set_alive_answer(const std::string& _answer) {
  std::lock_guard<std::mutex> lock(mtx_);
  alive_answer_ = _answer;
}

void StandInMonitor::set_answers(const std::string& _type,
                                 const std::vector<std::string>& _answers) {
  std::lock_guard<std::mutex> lock(mtx_);
  // This replaces an earlier list for the type. The list is not used up either: every later
  // command of that type gets all of its answers.
  scripted_[_type] = _answers;
}

std::vector<std::string> StandInMonitor::scripted_answers(
    const std::string& _type) const {
  std::lock_guard<std::mutex> lock(mtx_);
  const auto it = scripted_.find(_type);
  return it == scripted_.end() ? std::vector<std::string>() : it->second;
}

std::string StandInMonitor::alive_answer() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return alive_answer_;
}

void StandInMonitor::record(MonitorMessage _msg) {
  {
    std::lock_guard<std::mutex> lock(mtx_);
    received_.push_back(std::move(_msg));
  }
  // All waiting threads are woken, since each may wait for a different message, and the lock is
  // already released so that they can take it.
  cond_.notify_all();
}

}  // namespace kelto::test
