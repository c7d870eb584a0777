// Starting, stopping, restarting and deleting projects.
#include "monitor/views/MainHandler.hpp"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Process.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/communication/ProcessLog.hpp"
#include "monitor/data/EngineFolder.hpp"
#include "util/Names.hpp"

namespace monitor::views {

namespace comm = api::communication;

namespace {

// Each call sends one string, so the number and order of calls is what the client sees. A
// successful start is two strings, "Success!" and then the port.
void reply(Poco::Net::StreamSocket& _conn, const std::string& _text) {
  comm::send_string(_conn, _text);
}

// The engine gets its flags as words; std::to_string on a bool would give "1" or "0".
std::string bool_text(bool _b) { return _b ? "true" : "false"; }

}  // namespace

// Throws at the first rule that is broken. The commands catch the exception and send its text as
// the reply, so the messages are written for the user.
void validate_project_name(const std::string& _name) {
  if (_name.empty()) {
    throw std::runtime_error("Project name cannot be empty!");
  }
  // The size counts bytes, not letters: a name of 128 two-byte UTF-8 letters is 256 bytes long and
  // is refused.
  if (_name.size() > 255) {
    throw std::runtime_error(
        "Invalid project name: it is " + std::to_string(_name.size()) +
        " bytes long, and a project's folder name holds at most 255 bytes.");
  }
  if (_name == "." || _name == "..") {
    throw std::runtime_error("Invalid project name '" + _name +
                             "': '.' and '..' are not allowed.");
  }
  // The bytes are read as unsigned. With a signed char, the bytes from 0x80 up in UTF-8 text would
  // be negative, fall below 0x20 and be refused as control characters.
  for (const unsigned char c : _name) {
    if (c == '/' || c == '\\') {
      throw std::runtime_error(
          "Invalid project name: it must not contain '/' or '\\'.");
    }
    if (c < 0x20 || c == 0x7f) {
      throw std::runtime_error(
          "Invalid project name: it must not contain control characters.");
    }
  }
  util::check_project_name(_name);
}

std::string project_name_from_body(const std::string& _body) {
  // Three bytes is the shortest body with a name in it: one byte of the name and the two around
  // it. With an empty body, substr(1) below would throw std::out_of_range.
  if (_body.size() < 3) {
    throw std::runtime_error("Project name cannot be empty!");
  }
  // A five-byte body such as "abc" with its quotes gives substr(1, 3), which is abc. The two outer
  // bytes are dropped without being looked at.
  auto name = _body.substr(1, _body.size() - 2);
  validate_project_name(name);
  return name;
}

// Tries a real connection and closes it at once. A refusal and a timeout after half a second both
// arrive as a Poco exception, so both count as not occupied.
bool MainHandler::port_is_occupied(int _port) {
  try {
    Poco::Net::StreamSocket socket;
    socket.connect(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(_port)),
        Poco::Timespan(0, 500 * 1000));
    socket.close();
    return true;
  } catch (const Poco::Exception&) {
    return false;  // nothing accepts connections there
  }
}

// May throw when the search fails; launch_engine turns that into its error text.
int MainHandler::find_free_port() const {
  return projects_.find_free_engine_port();
}

std::vector<std::string> MainHandler::list_directories(
    const std::string& _folder) {
  std::vector<std::string> names;
  try {
    for (Poco::DirectoryIterator it(_folder), end; it != end; ++it) {
      // The inner try covers a single entry, so one that vanishes during the walk costs only
      // itself and the loop goes on with the next.
      try {
        if (it->isDirectory()) names.push_back(it.name());
      } catch (const Poco::Exception& ex) {
        // An entry that went away or cannot be read is no saved folder.
        api::communication::log_line("Skipped " + it.path().toString() + ": " +
                                     ex.displayText());
      }
    }
  } catch (const Poco::Exception&) {
    // A failure of the walk itself also discards the names gathered so far: the result is the
    // complete list or nothing.
    return {};  // a missing or unreadable folder holds no saved folders
  }
  // Directory order depends on the file system; sorting makes the load order and the progress
  // lines repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

/// Hands the name of every folder saved under the project's sub-folder
/// `_kind` ("pipelines", "hyperopts") to `_load`, logging the progress.
/// One that fails to load is written to the monitor's log and kept in
/// `_failures` for the project's pages.
void replay(const config::Config& _config, const std::string& _project,
            const std::string& _kind, const comm::Logger* _logger,
            const std::function<void(const std::string&)>& _load,
            const std::shared_ptr<data::LoadFailures>& _failures) {
  const auto names = MainHandler::list_directories(
      data::join_path({_config.project_directory_, _project, _kind}));
  // This comes before the logger check, so a project with nothing saved starts even when the
  // logger is null.
  if (names.empty()) return;
  if (_logger == nullptr) {
    throw std::runtime_error("'logger' cannot be nil");
  }
  _logger->log("Loading " + _kind + "...");
  const auto n = names.size();
  // Counting from 1 makes the last step read 100%. With three folders the lines say 33%, 66% and
  // 100%, as k * 100 / n rounds down.
  for (std::size_t k = 1; k <= n; ++k) {
    try {
      _load(names[k - 1]);
    } catch (const std::exception& ex) {
      // A pipeline or search that fails to load is skipped; the others
      // are still loaded.
      const auto line = "Unable to load " + _kind + " '" + names[k - 1] +
                        "' of project '" + _project + "': " + ex.what();
      api::communication::log_line(line);
      // The list is null when the project was no longer registered as the replay began; the
      // monitor's log still has the line.
      if (_failures) {
        _failures->add(line);
      }
    }
    // Placed after the catch, so a folder that failed to load moves the progress on as well.
    _logger->log("Progress: " + std::to_string(k * 100 / n) + "%");
  }
}

}  // namespace

// Called while the arguments of replay are put together, so the list is looked up once per replay
// and not again for each failure.
std::shared_ptr<data::LoadFailures> MainHandler::load_failures_of(
    const std::string& _project) const {
  try {
    return projects_.get_standard_vars(_project).load_failures_;
  } catch (const std::runtime_error&) {
    return nullptr;  // no longer registered: nothing shows it
  }
}

// The port is captured by value, and each folder name is loaded through the engine on that port.
// The engine must already accept connections, which set_project waits for.
void MainHandler::load_all_pipelines(const std::string& _project, int _port,
                                     const comm::Logger* _logger) const {
  replay(
      *projects_.config_, _project, "pipelines", _logger,
      [_port](const std::string& _name) {
        api::pipeline::load_from_disc(_name, {_port});
      },
      load_failures_of(_project));
}

void MainHandler::load_all_hyperopts(const std::string& _project, int _port,
                                     const comm::Logger* _logger) const {
  replay(
      *projects_.config_, _project, "hyperopts", _logger,
      [_port](const std::string& _name) {
        api::hyperopt::load_from_disc(_name, _port);
      },
      load_failures_of(_project));
}

// Builds the list anew for each launch from the current settings. Settings that were not given are
// left out, so the engine falls back on its own handling of them.
std::vector<std::string> MainHandler::engine_arguments(
    const std::string& _project, int _port) const {
  const auto& c = *projects_.config_;
  const auto& m = c.monitor_;
  std::vector<std::string> out;
  if (!c.project_directory_.empty()) {
    out.push_back("-project-directory=" + c.project_directory_);
  }
  if (c.in_memory_given_) {
    out.push_back("-in-memory=" + bool_text(c.in_memory_));
  }
  out.push_back("-allow-remote-ips=" + bool_text(m.allow_remote_ips_));
  out.push_back("-http-port=" + std::to_string(m.http_port_));
  out.push_back("-https-port=" + std::to_string(m.https_port_));
  out.push_back("-log=" + bool_text(m.log_));
  // The port in actual_tcp_port_ wins over the configured one once it is above 0. With 5000
  // configured and 5001 in use, the engine is told 5001; a null pointer or a 0 gives 5000.
  const int tcp =
      projects_.actual_tcp_port_ && projects_.actual_tcp_port_->load() > 0
          ? projects_.actual_tcp_port_->load()
          : static_cast<int>(m.tcp_port_);
  out.push_back("-tcp-port=" + std::to_string(tcp));
  out.push_back("-proxy-url=" + m.proxy_url_);
  out.push_back("-no-login=" + bool_text(m.no_login_));
  out.push_back("-allow-push-notifications=" +
                bool_text(m.allow_push_notifications_));
  out.push_back("-launch-browser=" + bool_text(m.launch_browser_));
  if (app_pid_ >= 0) {
    out.push_back("-app-pid=" + std::to_string(app_pid_));
  }
  out.push_back("-allow-origin=" + m.allowed_origin_);
  out.push_back("-project=" + _project);
  out.push_back("-engine-port=" + std::to_string(_port));
  return out;
}

// Both calls in set_project hold start_->mtx_, which must stay so: the port is only reserved by
// the registration at the end. On an error _port may already be set while _proc is left as it was.
std::optional<std::string> MainHandler::launch_engine(
    const std::string& _name, std::shared_ptr<data::EngineProcess>* _proc,
    int* _port) const {
  try {
    *_port = find_free_port();
  } catch (const std::exception& ex) {
    return ex.what();
  }
  const auto program =
      data::join_path({engine_directory_, version_ + "-engine"});
  // The callback runs when the engine ends, possibly long after this call. It owns its copy and so
  // needs no pointer to this handler.
  const auto projects_copy = projects_;
  try {
    *_proc = data::EngineProcess::start(
        program, engine_arguments(_name, *_port), working_directory_,
        projects_.config_->monitor_.log_,
        [projects_copy, _name](const data::EngineProcess& _p) {
          projects_copy.drop_if_ended(_name, _p);
        });
  } catch (const std::exception& ex) {
    return ex.what();
  }
  // Registered only after the start succeeded. The empty result means success; any text is the
  // error to send.
  projects_.add(_name, *_proc, *_port);
  return std::nullopt;
}

// Runs in three phases: launch under the start lock, wait for the port without it, then load the
// saved pipelines and hyperopts. Every way out sends at least one reply.
void MainHandler::set_project(const std::string& _body,
                              Poco::Net::StreamSocket& _conn,
                              const comm::Logger* _logger) {
  std::string name;
  try {
    name = project_name_from_body(_body);
  } catch (const std::exception& ex) {
    reply(_conn, ex.what());
    return;
  }

  std::shared_ptr<data::EngineProcess> proc;
  int port = 0;
  {
    std::unique_lock<std::mutex> lock(start_->mtx_);
    // Waiting releases the mutex, so other projects can start meanwhile. Only a start of the same
    // name holds this call back, and after it the engine is found below as already registered.
    start_->cv_.wait(lock, [&] { return start_->starting_.count(name) == 0; });
    // An engine that has died is noticed here, never answered; one that
    // runs without answering keeps the project, and the error says so.
    std::optional<int> registered_port;
    try {
      registered_port = projects_.live_engine_port(name);
    } catch (const std::exception& ex) {
      // The lock goes before the reply here and on the other early exits, so a slow client does
      // not hold up the starts of other projects.
      lock.unlock();
      reply(_conn, ex.what());
      return;
    }
    if (registered_port) {
      lock.unlock();
      reply(_conn, "Success!");
      reply(_conn, std::to_string(*registered_port));
      return;
    }

    // An engine that a monitor before this one left running still holds
    // the folder: it ends before another engine starts there.
    try {
      data::end_engine_holding_folder(
          data::project_path(*projects_.config_, name),
          std::chrono::seconds(10));
    } catch (const std::exception& ex) {
      lock.unlock();
      reply(_conn, ex.what());
      return;
    }

    if (const auto error = launch_engine(name, &proc, &port)) {
      lock.unlock();
      reply(_conn, *error);
      return;
    }
    // Entered under the same lock as the launch, so no second call for this name can slip in
    // between and see an engine that is registered but not yet answering.
    start_->starting_.insert(name);
  }
  // Whatever happens below, the start has ended when this goes.
  struct Done {
    StartState& state_;
    const std::string& name_;
    // Erases under the mutex, as the waiters read the set under it. All waiters are woken because
    // they may be waiting for different names, and each checks its own again.
    ~Done() {
      {
        const std::lock_guard<std::mutex> lock(state_.mtx_);
        state_.starting_.erase(name_);
      }
      state_.cv_.notify_all();
    }
  };
  // From here each return and each exception ends the start. It is declared after name, which it
  // refers to, and so is destroyed before it.
  const Done done{*start_, name};

  // Wait for the engine to open its port, but not for ever.
  const auto deadline = std::chrono::steady_clock::now() + start_timeout_;
  // The first launch has been made above, so counting starts at 1 and MAX_LAUNCHES = 3 allows two
  // more. All launches share the one deadline.
  for (int launches = 1;;) {
    // A wait of zero only asks whether the process has ended.
    if (proc->wait_for(std::chrono::milliseconds(0))) {
      // The dead engine leaves the register before another launch registers the same name.
      projects_.drop_if_ended(name, *proc);
      // Another program took the free port before the engine bound it: the
      // engine starts again on another one.
      if (launches < MAX_LAUNCHES && data::port_in_use(port)) {
        ++launches;
        std::optional<std::string> error;
        {
          // The relaunch searches a port and registers it again, so it needs the lock that was
          // given up after the first launch.
          const std::lock_guard<std::mutex> lock(start_->mtx_);
          error = launch_engine(name, &proc, &port);
        }
        // Goes straight back to the checks, now with the new process and the new port.
        if (!error) continue;
        reply(_conn, *error);
        return;
      }
      reply(_conn, "The engine of project '" + name +
                       "' ended before it opened its port (exit status " +
                       std::to_string(proc->exit_status()) + ").");
      return;
    }
    // An answer on the port is not enough: if the engine has ended, something else may be
    // answering there. The process is therefore asked after the port.
    if (api::engine::is_alive({port}) && !proc->exited()) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The engine gets two seconds to end by itself after the interrupt, and is killed only then.
      // The second wait lets the kill take effect before the register is cleaned.
      proc->interrupt();
      if (!proc->wait_for(std::chrono::seconds(2))) {
        proc->kill();
        proc->wait_for(std::chrono::seconds(5));
      }
      projects_.drop_if_ended(name, *proc);
      reply(_conn, "The engine of project '" + name +
                       "' did not open its port within " +
                       std::to_string(start_timeout_.count() / 1000) +
                       " seconds; it has been stopped.");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  try {
    // Folders that fail one by one are handled inside replay. What arrives in this catch is a
    // failure of the replay as a whole, such as a null logger.
    load_all_pipelines(name, port, _logger);
  } catch (const std::exception& ex) {
    reply(_conn, ex.what());
  }
  try {
    load_all_hyperopts(name, port, _logger);
  } catch (const std::exception& ex) {
    reply(_conn, ex.what());
  }
  reply(_conn, "Success!");
  reply(_conn, std::to_string(port));
}

namespace {

/// Stops the project that the body names; on failure the reply is the
/// error and the result false.
bool stop_named_project(const data::Projects& _projects,
                        const std::string& _body,
                        Poco::Net::StreamSocket& _conn) {
  // Sends a reply only on failure and stays silent on success, so that the caller can send its
  // own.
  if (_body.size() < 3) {
    reply(_conn, "Project name cannot be empty!");
    return false;
  }
  const auto name = _body.substr(1, _body.size() - 2);
  try {
    _projects.stop(name, true);
  } catch (const std::exception& ex) {
    reply(_conn, ex.what());
    return false;
  }
  return true;
}

}  // namespace

// The same body serves both steps. After a good stop only set_project replies, so the client reads
// the same answer as for a plain start.
void MainHandler::restart_project(const std::string& _body,
                                  Poco::Net::StreamSocket& _conn,
                                  const comm::Logger* _logger) {
  if (stop_named_project(projects_, _body, _conn)) {
    set_project(_body, _conn, _logger);
  }
}

void MainHandler::suspend_project(const std::string& _body,
                                  Poco::Net::StreamSocket& _conn) {
  if (stop_named_project(projects_, _body, _conn)) {
    reply(_conn, "Success!");
  }
}

void MainHandler::delete_project(const std::string& _body,
                                 Poco::Net::StreamSocket& _conn) {
  std::string name;
  try {
    name = project_name_from_body(_body);
  } catch (const std::exception& ex) {
    reply(_conn, ex.what());
    return;
  }
  // A running project is suspended first, so that no engine keeps writing
  // into the folder that is removed.
  if (projects_.is_running(name)) {
    try {
      projects_.stop(name, true);
    } catch (const std::exception& ex) {
      // It ended on its own meanwhile; the folder goes all the same.
      api::communication::log_line("Unable to suspend project '" + name +
                                   "' before deleting it: " + ex.what());
    }
  }
  std::string result = "Success!";
  {
    // Held exclusively during the removal, so nobody who takes the registry lock sees a
    // half-deleted folder.
    const std::unique_lock<std::shared_mutex> lock(*projects_.lock_);
    try {
      const auto& dir = projects_.config_->project_directory_;
      if (dir.empty()) {
        throw std::runtime_error(
            "No project directory is configured; nothing was deleted.");
      }
      Poco::File folder(data::project_path(*projects_.config_, name));
      // A folder that is already gone counts as success. The argument true removes the contents as
      // well.
      if (folder.exists()) {
        folder.remove(true);
      }
    } catch (const Poco::Exception& ex) {
      // Poco exceptions are caught first because what() gives only the kind of error, while
      // displayText() adds the details such as the path.
      result = ex.displayText();
    } catch (const std::exception& ex) {
      result = ex.what();
    }
  }
  reply(_conn, result);
}

void MainHandler::list_running_projects(Poco::Net::StreamSocket& _conn) {
  std::string text;
  {
    // The text is built under the shared lock, which map_locked relies on, and sent after its
    // release. Two projects a and b give {"projects":["a","b"]}.
    const std::shared_lock<std::shared_mutex> lock(*projects_.lock_);
    Poco::JSON::Array::Ptr names = new Poco::JSON::Array();
    for (const auto& [name, _] : projects_.map_locked()) {
      names->add(name);
    }
    auto obj = api::commands::json::new_object();
    obj->set("projects", names);
    text = api::commands::json::stringify(obj);
  }
  reply(_conn, "Success!");
  reply(_conn, text);
}

void MainHandler::shutdown_local() {
  // The engines go first, as _Exit runs no destructors and no exit handlers that could stop them
  // later. For the same reason the output streams are flushed by hand.
  projects_.kill_all();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

void MainHandler::shutdown_when_app_dies(int _pid) {
  while (true) {
    // Polls once a second, so the end of the process is noticed about a second later at most. The
    // loop never returns and needs a thread of its own.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!Poco::Process::isRunning(_pid)) {
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(255);
    }
  }
}

}  // namespace monitor::views
