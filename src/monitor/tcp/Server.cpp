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
  lastEvent_ = now();
}

FrontendUpdateTrigger::Event FrontendUpdateTrigger::getLastEvent() const {
  const std::shared_lock<std::shared_mutex> lock(mtx_);
  return lastEvent_;
}

FrontendUpdateTrigger& getFrontendUpdateTrigger() {
  static std::mutex mtx;
  static FrontendUpdateTrigger* instance = nullptr;
  const std::lock_guard<std::mutex> lock(mtx);
  if (instance == nullptr) {
    instance = new FrontendUpdateTrigger();
  }
  return *instance;
}

void Logger::Log(const std::string& msg) const {
  try {
    comm::SendString(c_, "log: " + msg);
  } catch (...) {
  }
}

cmd recvCmd(Poco::Net::StreamSocket& conn) {
  const auto text = comm::RecvJSONText(conn);
  const auto obj = json::parse_object(text);
  cmd c;
  if (const auto* body = json::find(*obj, "body_"); body != nullptr) {
    // The body is kept as JSON text; the handlers decode it themselves.
    c.Body = body->isEmpty() ? std::string("null") : json::stringify(*body);
  }
  json::get(*obj, "project_", &c.Project);
  json::get(*obj, "type_", &c.Type);
  return c;
}

int Server::Listen(int port) {
  try {
    socket_.bind(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
        true);
    socket_.listen(64);
  } catch (const Poco::Exception& ex) {
    throw std::runtime_error("Unable to start up TCP server at port " +
                             std::to_string(port) + " - " + ex.displayText());
  }
  return socket_.address().port();
}

void Server::Serve() {
  const Poco::Timespan tick(0, 200 * 1000);
  while (!closed_.load()) {
    try {
      // Poll so that Close() ends the loop (closing alone does not wake a
      // thread blocked in accept).
      if (!socket_.poll(tick, Poco::Net::Socket::SELECT_READ)) continue;
      Poco::Net::StreamSocket conn = socket_.acceptConnection();
      auto self = shared_from_this();
      std::thread([self, conn]() mutable {
        self->handleConnection(std::move(conn));
      }).detach();
    } catch (const Poco::Exception& ex) {
      if (closed_.load()) break;
      data::helpers::LogLine(ex.displayText());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const std::exception& ex) {
      if (closed_.load()) break;
      data::helpers::LogLine(ex.what());
    }
  }
}

bool Server::Launch() {
  try {
    const int port = Listen(static_cast<int>(projects.Config->Monitor.TCPPort));
    if (projects.ActualTCPPort) projects.ActualTCPPort->store(port);
    comm::TCPPort.store(port);
  } catch (const std::exception& ex) {
    data::helpers::LogLine(ex.what());
    return false;
  }
  Serve();
  return true;
}

void Server::Close() { closed_.store(true); }

void Server::handleConnection(Poco::Net::StreamSocket conn) {
  cmd c;
  try {
    c = recvCmd(conn);
  } catch (const std::exception& ex) {
    // The error is framed like every other reply, so that a client that
    // framed its command wrongly can still read why it was refused.
    try {
      comm::SendString(conn, ex.what());
    } catch (const std::exception& send_error) {
      data::helpers::LogLine("Unable to reply to a refused command: " +
                             std::string(send_error.what()));
    }
    try {
      conn.close();
    } catch (...) {
    }
    return;
  }

  const Logger log(conn);
  bool stamps = false;
  try {
    const auto& t = c.Type;
    if (t == "log") {
      logger->Log(c.Project, conn);
    } else if (t == "exit") {
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(255);
    } else if (t == "isalive") {
      comm::SendString(conn, "yes");
    } else if (t == "getversion") {
      comm::SendString(conn, mainHandler->version);
    } else if (t == "tune") {
      hyperopt->LaunchTuningRoutine(c.Body, c.Project, conn, &log);
    } else if (t == "launchhyperopt") {
      hyperopt->LaunchHyperOpt(c.Body, c.Project, conn, &log);
    } else if (t == "setproject") {
      stamps = true;
      mainHandler->SetProject(c.Body, conn, &log);
    } else if (t == "restartproject") {
      stamps = true;
      mainHandler->RestartProject(c.Body, conn, &log);
    } else if (t == "suspendproject") {
      stamps = true;
      mainHandler->SuspendProject(c.Body, conn);
    } else if (t == "deleteproject") {
      stamps = true;
      mainHandler->DeleteProject(c.Body, conn);
    } else if (t == "shutdownlocal") {
      mainHandler->ShutdownLocal();
    } else if (t == "listrunningprojects") {
      mainHandler->ListRunningProjects(conn);
    } else if (t == "listallprojects" || t == "loadproject" ||
               t == "saveproject") {
      comm::SendString(conn, views::NotAvailable(t));
    } else if (t == "postdataframe") {
      stamps = true;
      dataFrameLister->PostDataFrame(c.Body, c.Project, conn);
    } else if (t == "removedataframe") {
      stamps = true;
      dataFrameLister->RemoveDataFrame(c.Body, c.Project, conn);
    } else if (t == "postpipeline") {
      stamps = true;
      pipelineLister->PostPipeline(c.Body, c.Project, conn);
    } else if (t == "removepipeline") {
      stamps = true;
      pipelineLister->RemovePipeline(c.Body, c.Project, conn);
    } else if (t == "posthyperopt") {
      stamps = true;
      hyperoptLister->PostHyperopt(c.Body, c.Project, conn);
    } else if (t == "removehyperopt") {
      stamps = true;
      hyperoptLister->RemoveHyperopt(c.Body, c.Project, conn);
    } else if (t == "postdatabasetables") {
      stamps = true;
      dataBaseTableViewer->PostDataBaseTables(c.Body, c.Project, conn);
    } else if (t == "deleteallusers") {
      stamps = true;
      userManager->DeleteAllUsers(conn);
    } else {
      comm::SendString(conn, "Unknown command: '" + t + "'");
    }
  } catch (const std::exception&) {
    // The peer went away while we replied; nothing more to do.
  }
  if (stamps) {
    getFrontendUpdateTrigger().update();
  }
  try {
    conn.close();
  } catch (...) {
  }
}

}  // namespace monitor::tcp
