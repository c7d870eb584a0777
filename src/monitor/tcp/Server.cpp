// The monitor's TCP command port: one command per connection, each connection
// served on a thread of its own.

#include "monitor/tcp/Server.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/communication/ProcessLog.hpp"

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
  } catch (const std::exception& ex) {
    // A client that went away misses its progress lines; the command goes
    // on and its reply meets the same fate.
    api::communication::log_line("Unable to send a progress line: " +
                                 std::string(ex.what()));
  }
}

Cmd recv_cmd(Poco::Net::StreamSocket& _conn,
             const framing::Deadline* _deadline) {
  const auto text = comm::recv_json_text(_conn, _deadline);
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
  if (projects_.config_) {
    first_frame_timeout_ = std::chrono::milliseconds(static_cast<std::int64_t>(
        projects_.config_->monitor_.tcp_first_frame_timeout_ * 1000.0));
  }
  try {
    if (_port < 0 || _port > 65535) {
      throw Poco::InvalidArgumentException("not a valid TCP port");
    }
    // The address may be reused (a port in TIME_WAIT), the port is not
    // shared: a second monitor on the same port must fail here.
    socket_.bind(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(_port)),
        true, false);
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
      // Poll so that close() ends the loop (closing alone does not wake a
      // thread blocked in accept).
      if (!socket_.poll(tick, Poco::Net::Socket::SELECT_READ)) continue;
      // The connection goes to its thread whole, with no copy left here:
      // the socket's last handle is then always dropped by the thread that
      // used it. Were it dropped here, after that thread had closed the
      // socket, the socket library's reference counts (compiled outside our
      // build) would hide from the race checker that the two never overlap.
      auto conn =
          std::make_unique<Poco::Net::StreamSocket>(socket_.acceptConnection());
      // Replies of several writes leave at once, not after the client's
      // delayed acknowledgement of the first.
      conn->setNoDelay(true);
      auto self = shared_from_this();
      std::thread([self, conn = std::move(conn)]() {
        self->handle_connection(*conn);
      }).detach();
    } catch (const Poco::Exception& ex) {
      if (closed_.load()) break;
      api::communication::log_line(ex.displayText());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const std::exception& ex) {
      if (closed_.load()) break;
      api::communication::log_line(ex.what());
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
    api::communication::log_line(ex.what());
    return false;
  }
  serve();
  return true;
}

void Server::close() { closed_.store(true); }

namespace {

/// Marks a command that changes a project's records, so that the web pages
/// learn of the change.
constexpr bool CHANGES_PROJECTS = true;

/// Every TCP command by name. Each name appears once.
std::map<std::string, Command> make_commands() {
  using Conn = Poco::Net::StreamSocket;
  const std::vector<std::pair<std::string, Command>> list = {
      // The line follows the command at once: it has the deadline of a
      // first frame, so that an engine that stops between the two holds
      // no thread.
      {"log", {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
         _s.logger_->log(_c.project_, _conn,
                         framing::Deadline(_s.first_frame_timeout_));
       }}},
      {"exit", {[](Server&, const Cmd&, Conn&, const Logger&) {
         std::fflush(stdout);
         std::fflush(stderr);
         std::_Exit(255);
       }}},
      {"isalive", {[](Server&, const Cmd&, Conn& _conn, const Logger&) {
         comm::send_string(_conn, "yes");
       }}},
      {"getversion", {[](Server& _s, const Cmd&, Conn& _conn, const Logger&) {
         comm::send_string(_conn, _s.main_handler_->version_);
       }}},
      {"tune", {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger& _log) {
         _s.hyperopt_->launch_tuning_routine(_c.body_, _c.project_, _conn,
                                             &_log);
       }}},
      {"launchhyperopt",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger& _log) {
         _s.hyperopt_->launch_hyperopt(_c.body_, _c.project_, _conn, &_log);
       }}},
      {"cancelhyperopt",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
         std::string name;
         try {
           // Inside a list: the parser takes no bare text as a document.
           const auto list =
               json::as_array(json::parse("[" + _c.body_ + "]"), "body_");
           const auto value = list->get(0);
           if (list->size() != 1 || !value.isString()) {
             throw std::runtime_error("no text");
           }
           name = value.extract<std::string>();
         } catch (const std::exception&) {
           comm::send_string(_conn,
                             "The body of 'cancelhyperopt' must be the "
                             "search's name as a text.");
           return;
         }
         _s.hyperopt_->cancel_hyperopt(name, _c.project_, _conn);
       }}},
      {"setproject",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger& _log) {
          _s.main_handler_->set_project(_c.body_, _conn, &_log);
        },
        CHANGES_PROJECTS}},
      {"restartproject",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger& _log) {
          _s.main_handler_->restart_project(_c.body_, _conn, &_log);
        },
        CHANGES_PROJECTS}},
      {"suspendproject",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
          _s.main_handler_->suspend_project(_c.body_, _conn);
        },
        CHANGES_PROJECTS}},
      {"deleteproject",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
          _s.main_handler_->delete_project(_c.body_, _conn);
        },
        CHANGES_PROJECTS}},
      {"shutdownlocal", {[](Server& _s, const Cmd&, Conn&, const Logger&) {
         _s.main_handler_->shutdown_local();
       }}},
      {"listrunningprojects",
       {[](Server& _s, const Cmd&, Conn& _conn, const Logger&) {
         _s.main_handler_->list_running_projects(_conn);
       }}},
      {"listallprojects",
       {[](Server& _s, const Cmd&, Conn& _conn, const Logger&) {
         _s.main_handler_->list_all_projects(_conn);
       }}},
      {"loadproject",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger& _log) {
         _s.main_handler_->load_project(_c.body_, _conn, &_log);
       }}},
      {"saveproject",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
         _s.main_handler_->save_project(_c.body_, _conn);
       }}},
      {"postdataframe",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
          _s.data_frame_lister_->post_data_frame(_c.body_, _c.project_, _conn);
        },
        CHANGES_PROJECTS}},
      {"removedataframe",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
          _s.data_frame_lister_->remove_data_frame(_c.body_, _c.project_,
                                                   _conn);
        },
        CHANGES_PROJECTS}},
      {"postpipeline",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
          _s.pipeline_lister_->post_pipeline(_c.body_, _c.project_, _conn);
        },
        CHANGES_PROJECTS}},
      {"removepipeline",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
          _s.pipeline_lister_->remove_pipeline(_c.body_, _c.project_, _conn);
        },
        CHANGES_PROJECTS}},
      {"posthyperopt",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
          _s.hyperopt_lister_->post_hyperopt(_c.body_, _c.project_, _conn);
        },
        CHANGES_PROJECTS}},
      {"removehyperopt",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
          _s.hyperopt_lister_->remove_hyperopt(_c.body_, _c.project_, _conn);
        },
        CHANGES_PROJECTS}},
      {"postdatabasetables",
       {[](Server& _s, const Cmd& _c, Conn& _conn, const Logger&) {
          _s.data_base_table_viewer_->post_data_base_tables(_c.body_,
                                                            _c.project_, _conn);
        },
        CHANGES_PROJECTS}},
      {"deleteallusers",
       {[](Server& _s, const Cmd&, Conn& _conn, const Logger&) {
          _s.user_manager_->delete_all_users(_conn);
        },
        CHANGES_PROJECTS}},
  };
  std::map<std::string, Command> commands;
  for (const auto& [name, command] : list) {
    if (!commands.emplace(name, command).second) {
      throw std::logic_error("The TCP command '" + name + "' is listed twice.");
    }
  }
  return commands;
}

}  // namespace

const std::map<std::string, Command>& commands() {
  static const auto table = make_commands();
  return table;
}

void Server::handle_connection(Poco::Net::StreamSocket _conn) {
  Cmd c;
  try {
    const framing::Deadline first_frame(first_frame_timeout_);
    c = recv_cmd(_conn, &first_frame);
    // Later frames (a command's own exchanges) wait as long as they need.
    _conn.setReceiveTimeout(Poco::Timespan(0));
  } catch (const std::exception& ex) {
    // The error is framed like every other reply, so that a client that
    // framed its command wrongly can still read why it was refused.
    try {
      comm::send_string(_conn, ex.what());
    } catch (const std::exception& send_error) {
      api::communication::log_line("Unable to reply to a refused command: " +
                                   std::string(send_error.what()));
    }
    comm::close_socket(_conn);
    return;
  }

  const Logger log(_conn);
  const auto& table = commands();
  const auto it = table.find(c.type_);
  try {
    if (it == table.end()) {
      comm::send_string(_conn, "Unknown command: '" + c.type_ + "'");
    } else {
      it->second.run_(*this, c, _conn, log);
    }
  } catch (const std::exception& ex) {
    // The peer went away while we replied; the command itself has run.
    api::communication::log_line("Unable to reply to the command '" + c.type_ +
                                 "': " + ex.what());
  }
  if (it != table.end() && it->second.changes_projects_) {
    get_frontend_update_trigger().update();
  }
  comm::close_socket(_conn);
}

}  // namespace monitor::tcp
