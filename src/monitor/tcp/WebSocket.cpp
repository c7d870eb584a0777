// The live updates of the web pages at "/ws/": an "update" event after a
// project changed, a "monitor" event with the machine-load series about every
// 200 ms.

#include "monitor/tcp/WebSocket.hpp"

#include <Poco/Net/NetException.h>

#include <thread>

#include "monitor/api/communication/ProcessLog.hpp"
#include "monitor/data/helpers/Time.hpp"
#include "monitor/data/helpers/Write.hpp"
#include "monitor/views/Routes.hpp"

namespace monitor::tcp {

namespace {

using data::helpers::JsonValue;
using Poco::Net::HTTPResponse;

constexpr auto LOOK_INTERVAL = std::chrono::milliseconds(100);
constexpr int SEND_ATTEMPTS = 20;

/// Up to 20 attempts, each after a pause of 100 ms; false when all failed.
bool send_data(Poco::Net::WebSocket& _ws, const std::string& _event) {
  const auto message = _event + "\n";
  for (int attempt = 0; attempt < SEND_ATTEMPTS; ++attempt) {
    std::this_thread::sleep_for(LOOK_INTERVAL);
    try {
      _ws.sendFrame(message.data(), static_cast<int>(message.size()),
                    Poco::Net::WebSocket::FRAME_TEXT);
      return true;
    } catch (const Poco::Exception&) {
      continue;  // the page may be slow; after 20 failures it has gone
    }
  }
  return false;
}

}  // namespace

bool WebSocket::check_same_origin(
    const Poco::Net::HTTPRequest& _request) const {
  if (allowed_origin_ == "*") return true;
  const auto origin = _request.get("Origin", "");
  if (origin.empty()) return false;
  const auto host = views::origin_host(origin);
  if (host.empty()) return false;
  return views::equal_ascii_fold(host, _request.get("Host", "")) ||
         views::equal_ascii_fold(allowed_origin_, host);
}

std::string WebSocket::new_monitor_event() const {
  const auto cpu = cpu_monitor_->get_cpu_usage();
  const auto memory = memory_monitor_->get_memory_usage();
  return JsonValue(
             JsonValue::Object{{"type", "monitor"},
                               {"data", JsonValue(JsonValue::Object{
                                            {"cpu", cpu.to_json()},
                                            {"memory", memory.to_json()}})}})
      .dump();
}

std::string WebSocket::new_update_event(
    std::chrono::system_clock::time_point _time) {
  return JsonValue(
             JsonValue::Object{{"type", "update"},
                               {"data", data::helpers::rfc3339_nano(_time)}})
      .dump();
}

void WebSocket::ws(views::AuthenticatedRequest& _request,
                   Poco::Net::HTTPServerResponse& _response) const {
  if (!check_same_origin(_request.http())) {
    api::communication::log_line("websocket: request origin not allowed");
    data::helpers::send_text(_response, HTTPResponse::HTTP_FORBIDDEN,
                             "Forbidden\n", "text/plain; charset=utf-8");
    return;
  }
  // A place among the open websockets, held until the page has gone.
  if (open_.fetch_add(1) >= max_open_) {
    open_.fetch_sub(1);
    _response.setKeepAlive(false);
    _response.set("Retry-After", "5");
    data::helpers::send_text(_response, HTTPResponse::HTTP_SERVICE_UNAVAILABLE,
                             "Too many pages are open at once; close some "
                             "and this one gets its live updates again.\n",
                             "text/plain; charset=utf-8");
    return;
  }
  struct Leave {
    std::atomic<std::size_t>& open_;
    ~Leave() { open_.fetch_sub(1); }
  } leave{open_};
  std::unique_ptr<Poco::Net::WebSocket> socket;
  try {
    socket = std::make_unique<Poco::Net::WebSocket>(_request.http(), _response);
  } catch (const Poco::Net::WebSocketException& ex) {
    api::communication::log_line("websocket: " + ex.displayText());
    if (!_response.sent()) {
      if (ex.code() ==
          Poco::Net::WebSocket::WS_ERR_HANDSHAKE_UNSUPPORTED_VERSION) {
        _response.set("Sec-WebSocket-Version", "13");
        data::helpers::send_text(_response, HTTPResponse::HTTP_UPGRADE_REQUIRED,
                                 "Unsupported websocket version.\n");
      } else {
        data::helpers::send_text(_response, HTTPResponse::HTTP_BAD_REQUEST,
                                 "Bad websocket handshake.\n");
      }
    }
    return;
  }
  socket->setSendTimeout(Poco::Timespan(5, 0));
  const auto start = std::chrono::steady_clock::now();
  // Every other open page learns of the new one.
  get_frontend_update_trigger().update();
  writer(*socket, start);
  try {
    socket->close();
  } catch (const Poco::Exception& ex) {
    api::communication::log_line("websocket: " + ex.displayText());
  }
}

void WebSocket::writer(Poco::Net::WebSocket& _ws,
                       std::chrono::steady_clock::time_point _start) const {
  auto last_sent = _start;
  auto& trigger = get_frontend_update_trigger();
  while (true) {
    std::this_thread::sleep_for(LOOK_INTERVAL);
    const auto event = trigger.get_last_event();
    if (event.mono_ > last_sent) {
      if (!send_data(_ws, new_update_event(event.wall_))) return;
      last_sent = event.mono_;
    }
    if (!send_data(_ws, new_monitor_event())) return;
  }
}

}  // namespace monitor::tcp
