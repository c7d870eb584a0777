#include "monitor/tcp/Server.hpp"

#include <Poco/Net/SocketAddress.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/data/helpers/ProcessLog.hpp"

namespace monitor::tcp {

namespace comm = api::communication;
namespace json = api::commands::json;

void FrontendUpdateTrigger::update() {
  const std::unique_lock<std::shared_mutex> lock(mtx_);
  last_event_ = now();
}

FrontendUpdateTrigger::Event FrontendUpdateTrigger::get_last_event() const {
  const std::shared_lock<std::shared_mutex> lock(mtx_);
  return last_event_;
}

FrontendUpdateTrigger& get_frontend_update_trigger() {
  static std::mutex mtx;
  static FrontendUpdateTrigger* instance = nullptr;
  const std::lock_guard<std::mutex> lock(mtx);
  if (instance == nullptr) {
    instance = new FrontendUpdateTrigger();
  }
  return *instance;
}

void Logger::log(const std::string& _msg) const {
  try {
    comm::send_string(c_, "log: " + _msg);
  } catch (...) {
  }
}

Cmd recv_cmd(Poco::Net::StreamSocket& _conn) {
  const auto text = comm::recv_json_text(_conn);
  const auto obj = json::parse_object(text);
  Cmd c;
  if (const auto* body = json::find(*obj, "body_"); body != nullptr) {
    // The body is kept as JSON text; the handlers decode it themselves.
    c.body_ = body->isEmpty() ? std::string("null") : json::stringify(*body);
  }
  json::get(*obj, "project_", &c.project_);
  json::get(*obj, "type_", &c.type_);
  return c;
}

int Server::listen(int _port) {
  try {
    socket_.bind(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(_port)),
        true);
    socket_.listen(64);
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error("Unable to start up TCP server at port " +
                             std::to_string(_port) + " - " + ex.displayText());
  }
  return socket_.address().port();
}

void Server::serve() {
  const Poco::Timespan tick(0, 200 * 1000);
  while (!closed_.load()) {
    try {
      // Poll so that Close() ends the loop (closing alone does not wake a
      // thread blocked in accept).
      if (!socket_.poll(tick, Poco::Net::Socket::SELECT_READ)) continue;
      Poco::Net::StreamSocket conn = socket_.acceptConnection();
      auto self = shared_from_this();
      std::thread([self, conn]() mutable {
        self->handle_connection(std::move(conn));
      }).detach();
    } catch (const Poco::Exception& ex) {
      if (closed_.load()) break;
      data::helpers::log_line(ex.displayText());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const std::exception& ex) {
      if (closed_.load()) break;
      data::helpers::log_line(ex.what());
    }
  }
}

bool Server::launch() {
  try {
    const int port =
        listen(static_cast<int>(projects_.config_->monitor_.tcp_port_));
    if (projects_.actual_tcp_port_) projects_.actual_tcp_port_->store(port);
    comm::tcp_port.store(port);
  } catch (const std::exception& ex) {
    data::helpers::log_line(ex.what());
    return false;
  }
  serve();
  return true;
}

void Server::close() { closed_.store(true); }

void Server::handle_connection(Poco::Net::StreamSocket _conn) {
  Cmd c;
  try {
    c = recv_cmd(_conn);
  } catch (const std::exception& ex) {
    // The error is framed like every other reply, so that a client that
    // framed its command wrongly can still read why it was refused.
    try {
      comm::send_string(_conn, ex.what());
    } catch (const std::exception& send_error) {
      data::helpers::log_line("Unable to reply to a refused command: " +
                              std::string(send_error.what()));
    }
    try {
      _conn.close();
    } catch (...) {
    }
    return;
  }

  const Logger log(_conn);
  bool stamps = false;
  try {
    const auto& t = c.type_;
    if (t == "log") {
      logger_->log(c.project_, _conn);
    } else if (t == "exit") {
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(255);
    } else if (t == "isalive") {
      comm::send_string(_conn, "yes");
    } else if (t == "getversion") {
      comm::send_string(_conn, main_handler_->version_);
    } else if (t == "tune") {
      hyperopt_->launch_tuning_routine(c.body_, c.project_, _conn, &log);
    } else if (t == "launchhyperopt") {
      hyperopt_->launch_hyperopt(c.body_, c.project_, _conn, &log);
    } else if (t == "setproject") {
      stamps = true;
      main_handler_->set_project(c.body_, _conn, &log);
    } else if (t == "restartproject") {
      stamps = true;
      main_handler_->restart_project(c.body_, _conn, &log);
    } else if (t == "suspendproject") {
      stamps = true;
      main_handler_->suspend_project(c.body_, _conn);
    } else if (t == "deleteproject") {
      stamps = true;
      main_handler_->delete_project(c.body_, _conn);
    } else if (t == "shutdownlocal") {
      main_handler_->shutdown_local();
    } else if (t == "listrunningprojects") {
      main_handler_->list_running_projects(_conn);
    } else if (t == "listallprojects" || t == "loadproject" ||
               t == "saveproject") {
      comm::send_string(_conn, views::not_available(t));
    } else if (t == "postdataframe") {
      stamps = true;
      data_frame_lister_->post_data_frame(c.body_, c.project_, _conn);
    } else if (t == "removedataframe") {
      stamps = true;
      data_frame_lister_->remove_data_frame(c.body_, c.project_, _conn);
    } else if (t == "postpipeline") {
      stamps = true;
      pipeline_lister_->post_pipeline(c.body_, c.project_, _conn);
    } else if (t == "removepipeline") {
      stamps = true;
      pipeline_lister_->remove_pipeline(c.body_, c.project_, _conn);
    } else if (t == "posthyperopt") {
      stamps = true;
      hyperopt_lister_->post_hyperopt(c.body_, c.project_, _conn);
    } else if (t == "removehyperopt") {
      stamps = true;
      hyperopt_lister_->remove_hyperopt(c.body_, c.project_, _conn);
    } else if (t == "postdatabasetables") {
      stamps = true;
      data_base_table_viewer_->post_data_base_tables(c.body_, c.project_,
                                                     _conn);
    } else if (t == "deleteallusers") {
      stamps = true;
      user_manager_->delete_all_users(_conn);
    } else {
      comm::send_string(_conn, "Unknown command: '" + t + "'");
    }
  } catch (const std::exception&) {
    // The peer went away while we replied; nothing more to do.
  }
  if (stamps) {
    get_frontend_update_trigger().update();
  }
  try {
    _conn.close();
  } catch (...) {
  }
}

}  // namespace monitor::tcp
