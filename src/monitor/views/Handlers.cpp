// The handler records that start-up makes once.
#include "monitor/views/Handlers.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/commands/Records.hpp"
#include "monitor/data/HyperoptView.hpp"
#include "monitor/tuning/HyperOptRun.hpp"
#include "monitor/tuning/Tuning.hpp"
#include "monitor/api/Structs.hpp"
#include "monitor/views/FormRoutes.hpp"
#include "monitor/views/SearchRuns.hpp"

namespace monitor::views {

namespace comm = api::communication;
namespace json = api::commands::json;

namespace {

// Error paths send one text and stop. A search or tuning run that succeeds sends two, the status
// and then its payload, so the order of the calls matters.
void reply(Poco::Net::StreamSocket& _conn, const std::string& _text) {
  comm::send_string(_conn, _text);
}

/// A JSON object whose values must all be strings.
std::map<std::string, std::string> decode_string_map(const std::string& _body) {
  // A body that is not a JSON object, or a value that is not a string, raises an exception here;
  // update_project turns it into the reply.
  const auto obj = json::parse_object(_body);
  std::map<std::string, std::string> out;
  for (auto it = obj->begin(); it != obj->end(); ++it) {
    std::string value;
    json::read(it->second, it->first, &value);
    out[it->first] = value;
  }
  return out;
}

/// The "name" of a removal body; a body without one names "".
std::string removal_name(const std::string& _body) {
  // operator[] on the temporary map inserts an empty string for a missing key, so {} yields ""
  // rather than an error. The removal then erases the entry called "", if there is one, and still
  // reports "Success!".
  return decode_string_map(_body)["name"];
}

/// The "name" of a removal body, which must be there.
std::string required_removal_name(const std::string& _body) {
  // Uses find instead of operator[], so a missing name stays distinguishable from an empty one: {}
  // ends in the reply "'name' not found!", while {"name": ""} passes.
  const auto fields = decode_string_map(_body);
  const auto it = fields.find("name");
  if (it == fields.end()) {
    throw std::runtime_error("'name' not found!");
  }
  return it->second;
}

/// Decodes the body, looks up the project and hands both to `_change` under
/// the project's write lock. The reply is the first error (decoding first,
/// then the project), else "Success!".
template <class Decode, class Change>
void update_project(const data::Projects& _projects, const std::string& _body,
                    const std::string& _project, Poco::Net::StreamSocket& _conn,
                    const Decode& _decode, const Change& _change) {
  // Declared outside the try block so that it outlives it, which means that whatever _decode
  // returns must be default-constructible and move-assignable.
  std::invoke_result_t<const Decode&, const std::string&> value;
  try {
    // Parsing happens before the lookup and before the lock, so a malformed body changes nothing
    // in the project and a long one does not keep other users of the project waiting.
    value = _decode(_body);
  } catch (const std::exception& ex) {
    reply(_conn, ex.what());
    return;
  }
  data::StandardVariables vars;
  try {
    // The maps in vars are held by shared pointer, so what _change does through this local copy
    // reaches the project's own maps.
    vars = _projects.get_standard_vars(_project);
  } catch (const std::exception& ex) {
    reply(_conn, ex.what());
    return;
  }
  {
    // The inner block releases the lock before the reply is sent; otherwise a slow client could
    // hold up everyone who needs the project.
    const std::unique_lock<data::ProjectLock> lock(*vars.lock_);
    _change(vars, std::move(value));
  }
  reply(_conn, "Success!");
}

/// One of the project's maps of posted records, by name.
template <class Record>
using RecordMap =
    std::shared_ptr<std::map<std::string, Record>> data::StandardVariables::*;

/// Keeps the posted record in the project's map under the name that
/// `_name_of` reads from it.
template <class Record, class NameOf>
void post_record(const data::Projects& _projects, const std::string& _body,
                 const std::string& _project, Poco::Net::StreamSocket& _conn,
                 RecordMap<Record> _map, const NameOf& _name_of) {
  update_project(
      _projects, _body, _project, _conn,
      [](const std::string& _text) {
        return Record::from_json(*json::parse_object(_text));
      },
      [_map, &_name_of](const data::StandardVariables& _vars, Record _record) {
        // The name has to be copied before the record is moved on the next line. A record already
        // stored under that name is replaced. _name_of runs here under the write lock, which
        // post_hyperopt relies on.
        const auto name = _name_of(_record);
        (*(_vars.*_map))[name] = std::move(_record);
      });
}

/// Drops the record that the body names from the project's map.
template <class Record, class NameOfBody>
void remove_record(const data::Projects& _projects, const std::string& _body,
                   const std::string& _project, Poco::Net::StreamSocket& _conn,
                   RecordMap<Record> _map, const NameOfBody& _name_of_body) {
  // The body decoder doubles as the name reader, so its exceptions become the reply. Erasing an
  // absent name does nothing, hence removing the same record twice gives "Success!" both times.
  update_project(
      _projects, _body, _project, _conn, _name_of_body,
      [_map](const data::StandardVariables& _vars, const std::string& _name) {
        (_vars.*_map)->erase(_name);
      });
}

}  // namespace

std::string not_available(const std::string& _command) {
  return "Command '" + _command + "' is not available in this build.";
}

void DataFrameLister::post_data_frame(const std::string& _body,
                                      const std::string& _project,
                                      Poco::Net::StreamSocket& _conn) const {
  post_record(projects_, _body, _project, _conn,
              &data::StandardVariables::data_frames_map_,
              [](const api::structs::DataFrame& _df) { return _df.name_; });
}

void DataFrameLister::remove_data_frame(const std::string& _body,
                                        const std::string& _project,
                                        Poco::Net::StreamSocket& _conn) const {
  remove_record(projects_, _body, _project, _conn,
                &data::StandardVariables::data_frames_map_, removal_name);
}

void DataBaseTableViewer::post_data_base_tables(
    const std::string& _body, const std::string& _project,
    Poco::Net::StreamSocket& _conn) const {
  // The posted object replaces the whole map instead of being merged into it: a key that is absent
  // from the new body is gone afterwards.
  update_project(
      projects_, _body, _project, _conn,
      [](const std::string& _text) {
        std::map<std::string, std::vector<std::string>> tables;
        const auto obj = json::parse_object(_text);
        for (auto it = obj->begin(); it != obj->end(); ++it) {
          std::vector<std::string> names;
          // A JSON null arrives as an empty value, which is not read as a list but kept as a key
          // without names. {"a": ["x", "y"], "b": null} becomes a with x and y, and b with an
          // empty list.
          if (!it->second.isEmpty()) {
            json::read(it->second, it->first, &names);
          }
          tables[it->first] = std::move(names);
        }
        return tables;
      },
      [](const data::StandardVariables& _vars,
         std::map<std::string, std::vector<std::string>> _tables) {
        *_vars.data_base_tables_ = std::move(_tables);
      });
}

namespace {

/// Passes progress lines on and ends the search at its next line once it
/// has been cancelled (the optimiser writes one after each evaluation).
class CancellingLogger : public comm::Logger {
 public:
  // Only refers to the ticket and the inner logger, so both must outlive this object. The inner
  // logger may be null; cancellation still works then, and the lines are dropped.
  CancellingLogger(const SearchRuns::Ticket& _ticket,
                   const comm::Logger* _inner)
      : ticket_(_ticket), inner_(_inner) {}
  void log(const std::string& _msg) const override {
    // Checked before the line is passed on, so the line at which a cancel is noticed is not
    // forwarded. The exception leaves through the optimiser and reaches the catch around
    // optimize().
    ticket_.check();
    if (inner_ != nullptr) inner_->log(_msg);
  }

 private:
  const SearchRuns::Ticket& ticket_;
  const comm::Logger* inner_;
};

}  // namespace

// Blocks until the search is over. Project, body and ticket are settled in that order, and a
// failure in any of them sends one error before the search is listed as running.
void HyperOptRunListener::launch_hyperopt(const std::string& _body,
                                          const std::string& _project,
                                          Poco::Net::StreamSocket& _conn,
                                          const comm::Logger* _logger) const {
  // The project comes first, then the body.
  int port = 0;
  try {
    port = *projects_.get_standard_vars(_project).engine_port_;
  } catch (const std::exception& ex) {
    reply(_conn, ex.what());
    return;
  }
  std::unique_ptr<tuning::hyperoptrun::HyperOptRun> run;
  std::string name;
  try {
    run = std::make_unique<tuning::hyperoptrun::HyperOptRun>(_body, port);
    // The name is read from the body separately because it is the key for the ticket, the running
    // list and a later cancel.
    json::get(*json::parse_object(_body), "name_", &name);
  } catch (const std::exception& ex) {
    reply(_conn, "Unable to initialize hyperparameter optimization: " +
                     std::string(ex.what()));
    return;
  }
  std::unique_ptr<SearchRuns::Ticket> ticket;
  try {
    // Without a configuration, a project gets a limit of 2.
    const auto limit =
        projects_.config_
            ? projects_.config_->monitor_.max_searches_per_project_
            : 2;
    // Declared before ended and logger, so it is destroyed after them: the logger never outlives
    // its ticket, and a failed search leaves the running list before its ticket goes.
    ticket = SearchRuns::instance().enter(_project, name,
                                          static_cast<std::size_t>(limit));
  } catch (const std::exception& ex) {
    reply(_conn, ex.what());
    return;
  }
  // Listed as running while it runs, with its evaluations so far.
  auto& running = data::hyperoptview::RunningSearches::instance();
  running.started(_project, run->cmd());
  // The callback captures locals by reference, so it must not be called after this function
  // returns; optimize() runs within that time.
  run->on_evaluation([&](const tuning::hyperoptrun::ParamEvaluation& _e) {
    running.evaluated(_project, name, *_e.to_json());
  });
  // A search that ends well stays listed until the engine posts its
  // record (post_hyperopt); one that fails ends here.
  struct Ended {
    data::hyperoptview::RunningSearches& running_;
    const std::string& project_;
    const std::string& name_;
    bool posted_ = false;
    // Runs on every way out from here on, exceptions included, so the failure paths below need no
    // clean-up of their own.
    ~Ended() {
      if (!posted_) running_.ended(project_, name_);
    }
  } ended{running, _project, name};
  const CancellingLogger logger(*ticket, _logger);
  try {
    run->optimize(&logger);
  } catch (const std::exception& ex) {
    // The ticket decides, not the type of the exception: whatever optimize() throws once the
    // search has been cancelled is answered as a cancel.
    if (ticket->cancelled()) {
      // The engine keeps a cancelled search with what it evaluated: it
      // stores, saves and posts it, then tells its client of the cancel.
      std::string so_far;
      try {
        so_far = run->total_evaluations_json();
      } catch (const std::exception&) {
        // Without readable partial results only the cancel text is sent. posted_ is still false,
        // so the search leaves the running list.
        reply(_conn, SearchCancelled(name).what());
        return;
      }
      ended.posted_ = true;
      reply(_conn, SEARCH_CANCELLED_REPLY);
      reply(_conn, so_far);
      return;
    }
    reply(_conn, "Unable to perform the hyperparameter optimization: " +
                     std::string(ex.what()));
    return;
  }
  std::string evaluations;
  try {
    // Serialized before "Success!" goes out, because after that status the next text is taken as
    // the result and an error could no longer be reported.
    evaluations = run->total_evaluations_json();
  } catch (const std::exception& ex) {
    reply(_conn,
          "Unable to serialize the results of the hyperparameter "
          "optimization: " +
              std::string(ex.what()));
    return;
  }
  // Set ahead of the replies, so the entry stays for post_hyperopt to remove even if sending
  // throws.
  ended.posted_ = true;
  reply(_conn, "Success!");
  reply(_conn, evaluations);
}

void HyperOptRunListener::cancel_hyperopt(
    const std::string& _name, const std::string& _project,
    Poco::Net::StreamSocket& _conn) const {
  reply(_conn, cancel_search(_project, _name));
}

std::string cancel_search(const std::string& _project,
                          const std::string& _name) {
  // "Success!" means the cancel was registered, not that the search has stopped; it ends at its
  // next progress line.
  if (SearchRuns::instance().cancel(_project, _name)) return "Success!";
  return "No hyperparameter search '" + printable_name(_name) +
         "' is running in project '" + printable_name(_project) + "'.";
}

// Takes no ticket and adds nothing to the running list, unlike launch_hyperopt. The order of
// checks differs too: with a bad body and an unknown project, this one reports the body, the other
// the project.
void HyperOptRunListener::launch_tuning_routine(
    const std::string& _body, const std::string& _project,
    Poco::Net::StreamSocket& _conn, const comm::Logger* _logger) const {
  // The body comes first, then the project.
  api::commands::Tune cmd;
  try {
    cmd = api::commands::Tune::from_json(*json::parse_object(_body));
  } catch (const std::exception& ex) {
    reply(_conn, "Unable to parse the command: " + std::string(ex.what()));
    return;
  }
  int port = 0;
  try {
    port = *projects_.get_standard_vars(_project).engine_port_;
  } catch (const std::exception& ex) {
    reply(_conn, ex.what());
    return;
  }
  std::string best;
  try {
    // Only the name of the resulting pipeline is kept for the reply.
    best = tuning::launch(cmd, port, _logger).name();
  } catch (const std::exception& ex) {
    reply(_conn, "Unable to tune the pipeline: " + std::string(ex.what()));
    return;
  }
  reply(_conn, "Success!");
  reply(_conn, best);
}

void HyperoptLister::post_hyperopt(const std::string& _body,
                                   const std::string& _project,
                                   Poco::Net::StreamSocket& _conn) const {
  // The name reader also takes the search off the running list, just before the record is stored.
  // Both happen under the project's write lock, so a reader holding that lock cannot find the
  // search in neither place.
  post_record(projects_, _body, _project, _conn,
              &data::StandardVariables::hyperopts_map_,
              [&_project](const api::structs::Hyperopt& _h) {
                // The stored record now stands for the search that ran.
                data::hyperoptview::RunningSearches::instance().ended(
                    _project, _h.cmd_.name_);
                return _h.cmd_.name_;
              });
}

void HyperoptLister::remove_hyperopt(const std::string& _body,
                                     const std::string& _project,
                                     Poco::Net::StreamSocket& _conn) const {
  remove_record(projects_, _body, _project, _conn,
                &data::StandardVariables::hyperopts_map_, removal_name);
}

void PipelineLister::post_pipeline(const std::string& _body,
                                   const std::string& _project,
                                   Poco::Net::StreamSocket& _conn) const {
  post_record(projects_, _body, _project, _conn,
              &data::StandardVariables::pipelines_map_,
              [](const api::structs::Pipeline& _p) { return _p.name_; });
}

void PipelineLister::remove_pipeline(const std::string& _body,
                                     const std::string& _project,
                                     Poco::Net::StreamSocket& _conn) const {
  // Insists on a name, unlike the removals of data frames and searches, which treat a missing one
  // as "".
  remove_record(projects_, _body, _project, _conn,
                &data::StandardVariables::pipelines_map_,
                required_removal_name);
}

}  // namespace monitor::views
