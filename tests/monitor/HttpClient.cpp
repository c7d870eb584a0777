// The HTTP side of the MonitorProcess black-box tests: a plain client and
// a recording server that stands in for outside services.

#include "monitor/HttpClient.hpp"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include <chrono>
#include <condition_variable>
#include <sstream>
#include <thread>

namespace kelto::test::monitor {

// Sends single HTTP requests over loopback and runs a loopback server that keeps what it receives.
// On the client side, http() files reply headers under lower-case names, which header() and
// through it cookie_pair() rely on. On the server side, RecorderFactory gives each request a new
// Recorder, which appends to the State shared with RecordingServer. requests() and wait_for() read
// that list under the same mutex.
std::string HttpReply::header(const std::string& name) const {
  const auto it = headers.find(Poco::toLower(name));
  return it == headers.end() ? "" : it->second;
}

HttpReply http(int port, const std::string& method, const std::string& target,
               const Headers& headers, const std::string& body,
               int timeout_seconds) {
  Poco::Net::HTTPClientSession session("127.0.0.1",
                                       static_cast<Poco::UInt16>(port));
  session.setTimeout(Poco::Timespan(timeout_seconds, 0));
  Poco::Net::HTTPRequest request(method, target,
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  request.setHost("localhost", static_cast<Poco::UInt16>(port));
  for (const auto& [name, value] : headers) {
    if (Poco::icompare(name, "Host") == 0) {
      // Replaces the default Host set above; add() would leave the request with two Host headers.
      request.setHost(value);
    } else {
      // add() keeps repeated names as separate headers, where set() would overwrite the earlier
      // one.
      request.add(name, value);
    }
  }
  // A POST with an empty body still declares Content-Length: 0.
  if (!body.empty() || method == "POST") {
    request.setContentLength(static_cast<std::streamsize>(body.size()));
  }
  session.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  // The stream belongs to the session, so the body is copied out before the session ends.
  auto& in = session.receiveResponse(response);
  HttpReply reply;
  reply.status = static_cast<int>(response.getStatus());
  std::ostringstream out;
  Poco::StreamCopier::copyStream(in, out);
  reply.body = out.str();
  for (const auto& [name, value] : response) {
    // Set-Cookie values "a=1" and then "b=2" end up as "a=1\nb=2" under "set-cookie".
    auto& slot = reply.headers[Poco::toLower(name)];
    slot = slot.empty() ? value : slot + "\n" + value;
  }
  return reply;
}

std::string cookie_pair(const HttpReply& reply) {
  const auto header = reply.header("Set-Cookie");
  // "a=1; Path=/" gives "a=1"; without a ';' find() returns npos and the whole value is kept.
  return header.substr(0, header.find(';'));
}

struct RecordingServer::State {
  int status;
  std::string body;
  // Guards requests only: status and body are set before the server starts and then just read.
  mutable std::mutex mtx;
  mutable std::condition_variable cv;
  std::vector<Request> requests;
};

namespace {

class Recorder : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Recorder(std::shared_ptr<RecordingServer::State> state)
      : state_(std::move(state)) {}
  void handleRequest(Poco::Net::HTTPServerRequest& req,
                     Poco::Net::HTTPServerResponse& res) override;

 private:
  std::shared_ptr<RecordingServer::State> state_;
};

class RecorderFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit RecorderFactory(std::shared_ptr<RecordingServer::State> state)
      : state_(std::move(state)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(
      const Poco::Net::HTTPServerRequest&) override {
    // The server owns the handler and deletes it after the request.
    return new Recorder(state_);
  }

 private:
  std::shared_ptr<RecordingServer::State> state_;
};

}  // namespace

void Recorder::handleRequest(Poco::Net::HTTPServerRequest& req,
                             Poco::Net::HTTPServerResponse& res) {
  std::ostringstream body;
  Poco::StreamCopier::copyStream(req.stream(), body);
  {
    // Taken only once the body is read, so a slow sender doesn't block the others. Recording comes
    // before the answer, so a client that has its reply finds its request in the list.
    const std::lock_guard<std::mutex> lock(state_->mtx);
    state_->requests.push_back(
        {req.getMethod(), req.getURI(), body.str(), req.getContentType()});
  }
  state_->cv.notify_all();
  res.setStatus(
      static_cast<Poco::Net::HTTPResponse::HTTPStatus>(state_->status));
  res.setContentLength(static_cast<std::streamsize>(state_->body.size()));
  res.send() << state_->body;
}

RecordingServer::RecordingServer(int status, std::string body)
    : state_(std::make_shared<State>()) {
  state_->status = status;
  state_->body = std::move(body);
  // Port 0 lets the system pick a free port, known as soon as the socket is bound.
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  port_ = socket.address().port();
  server_ = std::make_unique<Poco::Net::HTTPServer>(
      new RecorderFactory(state_), socket, new Poco::Net::HTTPServerParams());
  server_->start();
}

RecordingServer::~RecordingServer() { server_->stopAll(true); }

std::vector<RecordingServer::Request> RecordingServer::requests() const {
  const std::lock_guard<std::mutex> lock(state_->mtx);
  return state_->requests;
}

bool RecordingServer::wait_for(std::size_t n, int seconds) const {
  std::unique_lock<std::mutex> lock(state_->mtx);
  // The predicate is checked before waiting, so requests that came earlier count; false means
  // fewer than n arrived in time.
  return state_->cv.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return state_->requests.size() >= n; });
}

}  // namespace kelto::test::monitor
