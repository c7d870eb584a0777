// The engine's searches and what their commands share: the monitor that runs
// them, the project lock and the data lock that guards the map.

#include "engine/hyperparam/Searches.hpp"

#include <Poco/JSON/Array.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>

#include "engine/commands/FileHandler.hpp"
#include "engine/communication/Receiver.hpp"
#include "engine/communication/Sender.hpp"
#include "util/Getter.hpp"
#include "util/SaveFolder.hpp"
#include "util/SavedFormat.hpp"
#include "util/WriteFile.hpp"
#include "jsonutils/JSON.hpp"
#include "multithreading/ReadLock.hpp"
#include "multithreading/WeakWriteLock.hpp"
#include "multithreading/WriteLock.hpp"

namespace engine {
namespace hyperparam {

namespace fs = std::filesystem;

namespace {

/// The monitor's reply to "launchhyperopt" for a search that was cancelled;
/// the evaluations made until then follow it, as they follow "Success!".
constexpr const char* CANCELLED = "Cancelled!";

/// Relays the monitor's progress lines until its first other string, which
/// must be "Success!" (or, where `_cancelled` is given, CANCELLED, which
/// sets it); anything else fails the command with that string.
void relay(Poco::Net::StreamSocket* _monitor,
           const std::shared_ptr<const logging::AbstractLogger>& _logger,
           bool* _cancelled = nullptr) {
  while (true) {
    const auto str = communication::Receiver::recv_string(_monitor);
    if (str.size() > 4 && str.compare(0, 5, "log: ") == 0) {
      if (_logger) {
        _logger->log(str.substr(5));
      }
      continue;
    }
    if (str == "Success!") {
      return;
    }
    if (_cancelled != nullptr && str == CANCELLED) {
      *_cancelled = true;
      return;
    }
    throw std::runtime_error(str);
  }
}

/// The searches that are being launched now, by project folder and name: a
/// running search cannot be deleted under the monitor that runs it.
class RunningSearches {
 public:
  static RunningSearches& instance() {
    static RunningSearches running;
    return running;
  }

  /// Holds the search as running for as long as it lives.
  class Entry {
   public:
    Entry(RunningSearches& _running, std::string _key)
        : running_(_running), key_(std::move(_key)) {
      const std::lock_guard<std::mutex> lock(running_.mtx_);
      running_.keys_.insert(key_);
    }
    ~Entry() {
      const std::lock_guard<std::mutex> lock(running_.mtx_);
      running_.keys_.erase(running_.keys_.find(key_));
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    RunningSearches& running_;
    const std::string key_;
  };

  bool runs(const std::string& _key) const {
    const std::lock_guard<std::mutex> lock(mtx_);
    return keys_.count(_key) > 0;
  }

 private:
  mutable std::mutex mtx_;
  std::multiset<std::string> keys_;
};

/// The key of a search in RunningSearches.
std::string running_key(const Searches& _searches, const std::string& _name) {
  return _searches.monitor_->options().project_directory() + '\0' + _name;
}

}  // namespace

// ----------------------------------------------------------------------------

void register_search(const Searches& _searches, const std::string& _name,
                     const Poco::JSON::Object& _cmd) {
  commands::FileHandler::check_name(_name, "Hyperparameter search");
  multithreading::WriteLock write_lock(_searches.read_write_lock_);
  _searches.hyperopts_->insert_or_assign(_name, Hyperopt(_cmd));
}

// ----------------------------------------------------------------------------

Hyperopt get_search(const Searches& _searches, const std::string& _name) {
  multithreading::ReadLock read_lock(_searches.read_write_lock_);
  return util::Getter::get(_name, _searches.hyperopts_.get());
}

// ----------------------------------------------------------------------------

void launch_search(
    const Searches& _searches, const std::string& _name,
    const Poco::JSON::Object& _cmd,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) {
  multithreading::ReadLock project_lock(_searches.project_lock_);

  const auto training =
      jsonutils::JSON::get_object(_cmd, "population_training_df_");
  const auto validation =
      jsonutils::JSON::get_object(_cmd, "population_validation_df_");
  const auto peripheral = jsonutils::JSON::get_array(_cmd, "peripheral_dfs_");

  // Entered before the search is read: a deletion either sees it running
  // or has removed the search before it is read.
  const RunningSearches::Entry running(RunningSearches::instance(),
                                       running_key(_searches, _name));
  const auto search = get_search(_searches, _name);

  Poco::JSON::Object body(search.obj());
  body.set("population_training_df_", training);
  body.set("population_validation_df_", validation);
  body.set("peripheral_dfs_", peripheral);

  const auto monitor = _searches.monitor_->connect(false);
  communication::Sender::send_string(
      _searches.monitor_->make_cmd("launchhyperopt", body), monitor.get());

  bool cancelled = false;
  relay(monitor.get(), _logger, &cancelled);

  const auto text = communication::Receiver::recv_string(monitor.get());
  const auto evaluations =
      jsonutils::JSON::parse(text).extract<Poco::JSON::Array::Ptr>();
  if (!evaluations) {
    throw std::runtime_error("The evaluations of the search are no array.");
  }

  // The data-frame keys went to the monitor only; the stored search keeps
  // what was registered, with the new evaluations.
  Poco::JSON::Object obj(search.obj());
  obj.set("evaluations_", evaluations);
  obj.remove(Hyperopt::CANCELLED_KEY);
  if (cancelled) obj.set(Hyperopt::CANCELLED_KEY, true);
  const Hyperopt launched(obj);

  const auto reply =
      _searches.monitor_->send_tcp("posthyperopt", launched.to_monitor());
  if (reply != "Success!") {
    throw std::runtime_error(reply);
  }

  {
    multithreading::WriteLock write_lock(_searches.read_write_lock_);
    _searches.hyperopts_->insert_or_assign(_name, launched);
  }

  if (cancelled) {
    // Whoever launched it learns of the cancel and saves nothing: the
    // search is saved here, so that it stays, with its evaluations and
    // their pipelines, after a restart.
    save_search(_searches, _name);
    throw std::runtime_error("The search '" + _name + "' was cancelled.");
  }
}

// ----------------------------------------------------------------------------

std::string tune_search(
    const Searches& _searches, const Poco::JSON::Object& _cmd,
    const std::shared_ptr<const logging::AbstractLogger>& _logger) {
  multithreading::ReadLock project_lock(_searches.project_lock_);
  const auto monitor = _searches.monitor_->connect(false);
  communication::Sender::send_string(_searches.monitor_->make_cmd("tune", _cmd),
                                     monitor.get());
  relay(monitor.get(), _logger);
  return communication::Receiver::recv_string(monitor.get());
}

// ----------------------------------------------------------------------------

void save_search(const Searches& _searches, const std::string& _name) {
  commands::FileHandler::check_name(_name, "Hyperparameter search");
  multithreading::WeakWriteLock weak_write_lock(_searches.read_write_lock_);
  const auto& search = util::Getter::get(_name, _searches.hyperopts_.get());
  const auto& options = _searches.monitor_->options();
  const auto tmp = options.temp_dir() + util::unique_temp_name("hyperopt-");
  util::create_folders(tmp);
  try {
    util::write_file(tmp + "/obj.json",
                     jsonutils::JSON::stringify(search.obj()));
    util::write_file(tmp + "/format.txt", std::to_string(util::SEARCH_FORMAT));
    util::move_folder_into_place(
        tmp, options.project_directory() + "hyperopts/" + _name,
        options.temp_dir());
  } catch (const std::exception&) {
    std::error_code ec;
    fs::remove_all(tmp, ec);
    throw;
  }
}

// ----------------------------------------------------------------------------

void delete_search(const Searches& _searches, const std::string& _name) {
  commands::FileHandler::check_name(_name, "Hyperparameter search");
  multithreading::WriteLock write_lock(_searches.read_write_lock_);
  if (RunningSearches::instance().runs(running_key(_searches, _name))) {
    throw std::runtime_error("The search '" + _name +
                             "' is running: cancel it, and delete it once it "
                             "has stopped.");
  }
  const bool held = _searches.hyperopts_->erase(_name) > 0;
  const auto project_dir = _searches.monitor_->options().project_directory();
  if (project_dir.empty()) {
    if (!held) util::Getter::get(_name, _searches.hyperopts_.get());
    return;
  }
  // check_name keeps the target one folder directly inside the project's
  // "hyperopts/"; a symbolic link is removed itself, never what it points
  // to.
  const auto target = fs::path(project_dir) / "hyperopts" / _name;
  const auto inside = fs::path(project_dir).lexically_normal();
  const auto rel = target.lexically_normal().lexically_relative(inside);
  if (rel.empty() || *rel.begin() != "hyperopts") {
    throw std::runtime_error("The folder of the search '" + _name +
                             "' lies outside the project's folder.");
  }
  const bool saved = fs::exists(fs::symlink_status(target));
  if (!held && !saved) {
    util::Getter::get(_name, _searches.hyperopts_.get());
  }
  if (saved) fs::remove_all(target);
}

// ----------------------------------------------------------------------------

Hyperopt load_search(const Searches& _searches, const std::string& _name) {
  commands::FileHandler::check_name(_name, "Hyperparameter search");
  const auto folder = _searches.monitor_->options().project_directory() +
                      "hyperopts/" + _name + "/";
  // A later build's search could be read with other values: refused before
  // anything else is read. Searches of builds before the numbers name none
  // (format 1).
  if (std::ifstream format(folder + "format.txt", std::ios::binary); format) {
    const std::string text{std::istreambuf_iterator<char>(format), {}};
    const util::SavedFormatPlace at{
        .what = "Could not load the hyperparameter search",
        .name = _name,
        .object = "the search",
        .where = "'" + folder + "format.txt'",
        .current = util::SEARCH_FORMAT};
    util::check_saved_format(util::parse_saved_format(text, at),
                             util::SEARCH_FORMAT, at.what, _name);
  }
  const auto fname = folder + "obj.json";
  std::ifstream in(fname, std::ios::binary);
  if (!in) {
    throw std::runtime_error("File '" + fname + "' not found!");
  }
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto obj = jsonutils::JSON::parse_object(text);
  if (!obj) {
    throw std::runtime_error("JSON file did not contain an object!");
  }
  const Hyperopt search(*obj);
  multithreading::WriteLock write_lock(_searches.read_write_lock_);
  _searches.hyperopts_->insert_or_assign(_name, search);
  return search;
}

}  // namespace hyperparam
}  // namespace engine
