// The routes behind the pages' forms that start work the TCP commands also
// start: a hyperparameter search over a pipeline, a CSV file uploaded as a data
// frame, and a project packed into a bundle or unpacked from one.

#include "monitor/views/FormRoutes.hpp"
#include "monitor/views/Routes.hpp"

#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/api/hyperopt/Hyperopt.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/api/communication/ProcessLog.hpp"
#include "monitor/data/helpers/Write.hpp"
#include "monitor/data/helpers/Zip.hpp"
#include "monitor/views/BundleLeftovers.hpp"
#include "monitor/views/JsonSlices.hpp"
#include "monitor/views/MainHandler.hpp"
#include "monitor/views/Places.hpp"
#include "monitor/views/SearchRequest.hpp"
#include "monitor/views/SearchRuns.hpp"

namespace monitor::views {

namespace json = api::commands::json;
using data::helpers::send_text;
using Poco::Net::HTTPResponse;
using Response = Poco::Net::HTTPServerResponse;

std::string printable_name(const std::string& _name) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : _name) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void validate_element_name(const std::string& _kind, const std::string& _name) {
  const auto shown = [&] {
    // A name too long for a file is shown by its start only.
    const auto p = printable_name(_name);
    return p.size() > 80 ? p.substr(0, 60) + "..." : p;
  };
  const auto refuse = [&](const std::string& _why) {
    return std::runtime_error("Invalid " + _kind + " name '" + shown() +
                              "': " + _why + ". Choose a plain name.");
  };
  if (_name.empty()) {
    throw std::runtime_error("The " + _kind +
                             " name is empty. Choose a plain name.");
  }
  if (_name.size() > MAX_ELEMENT_NAME_BYTES) {
    throw refuse("it is " + std::to_string(_name.size()) +
                 " bytes long, and a name becomes a file name of at most " +
                 std::to_string(MAX_ELEMENT_NAME_BYTES) + " bytes");
  }
  if (_name == "." || _name == "..") throw refuse("'.' and '..' are no names");
  for (const unsigned char c : _name) {
    if (c == '/' || c == '\\') throw refuse("it must not contain '/' or '\\'");
    if (c < 0x20 || c == 0x7f) {
      throw refuse("it must not contain control characters");
    }
  }
}

namespace {

/// A file of its own in the project directory, removed when the handle
/// goes: bundles may be larger than the system's temporary folder.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& _directory,
                       const std::string& _suffix) {
    Poco::File(_directory).createDirectories();
    std::string path = _directory + "/" + SCRATCH_PREFIX + "XXXXXX" + _suffix;
    const int fd = ::mkstemps(path.data(), static_cast<int>(_suffix.size()));
    if (fd < 0) {
      throw std::runtime_error(
          "Unable to create a file in the project "
          "directory: " +
          std::string(std::strerror(errno)));
    }
    ::close(fd);
    path_ = path;
  }
  ~ScratchFile() { ::unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string project_directory(const data::Projects& _projects) {
  const std::shared_lock<std::shared_mutex> lock(*_projects.lock_);
  return _projects.config_->project_directory_;
}

int engine_port_of(const data::Projects& _projects,
                   const std::string& _project) {
  const auto vars = _projects.get_standard_vars(_project);
  if (!vars.engine_port_) {
    throw std::runtime_error("Project '" + _project + "' is not running.");
  }
  return *vars.engine_port_;
}

void reply_name(Response& _response, const std::string& _name) {
  Poco::JSON::Object obj;
  obj.set("name", _name);
  std::ostringstream out;
  obj.stringify(out);
  send_text(_response, HTTPResponse::HTTP_OK, out.str(), "application/json");
}

/// Refuses, as a request the client can mend, a search over a pipeline the
/// project neither holds nor has saved, or over data frames it does not
/// hold in memory.
void check_search_inputs(const SearchRequest& _request, const int _port) {
  if (!api::pipeline::exists(_request.pipeline_, {_port})) {
    try {
      api::pipeline::load_from_disc(_request.pipeline_, {_port});
    } catch (const std::exception& ex) {
      throw BadSearchRequest("No pipeline '" + _request.pipeline_ +
                             "' to search over in project '" +
                             _request.project_ + "': fit or load it first (" +
                             ex.what() + ").");
    }
  }
  std::vector<std::string> frames = {_request.population_training_,
                                     _request.population_validation_};
  frames.insert(frames.end(), _request.peripheral_.begin(),
                _request.peripheral_.end());
  const auto held = api::data::list({_port}).in_memory;
  for (const auto& f : frames) {
    if (std::find(held.begin(), held.end(), f) == held.end()) {
      throw BadSearchRequest("No data frame '" + f + "' in project '" +
                             _request.project_ +
                             "' is in memory: load it before the search.");
    }
  }
}

/// {"project", "pipeline", "n_iter", "score", "population_training",
/// "population_validation", "peripheral": [...], "space":
/// {"feature_learners_": [...], "predictors_": [...]}}: registers a
/// Gaussian search over the pipeline and answers its name at once; the
/// search runs on and shows in the project's search list. The request is
/// checked whole (keys, types, the ranges against the records' bounds)
/// before anything is registered, and a project runs at most
/// `maxSearchesPerProject` searches at once.
void launch_hyperopt(const data::Projects& _projects,
                     AuthenticatedRequest& _request, Response& _response) {
  std::string name;
  try {
    const auto request = parse_search_request(_request.body());
    // Names the client can mend are refused as such (400), before the
    // engine is asked anything.
    try {
      validate_project_name(request.project_);
      validate_element_name("pipeline", request.pipeline_);
      validate_element_name("data frame", request.population_training_);
      validate_element_name("data frame", request.population_validation_);
      for (const auto& f : request.peripheral_) {
        validate_element_name("data frame", f);
      }
    } catch (const std::exception& ex) {
      throw BadSearchRequest(ex.what());
    }

    const int port = engine_port_of(_projects, request.project_);
    check_search_inputs(request, port);
    const auto base = api::pipeline::load(request.pipeline_, {port});
    check_space(request.space_, base.cmd());
    const auto table = [&](const std::string& _name) -> api::pipeline::Table {
      return std::make_shared<api::data::DataFrame>(
          api::data::refresh(_name, {port}));
    };
    const auto training = table(request.population_training_);
    const auto validation = table(request.population_validation_);
    std::vector<api::pipeline::Table> peripheral_tables;
    for (const auto& f : request.peripheral_) {
      peripheral_tables.push_back(table(f));
    }

    auto cmd =
        api::hyperopt::new_gaussian_hyperparameter_search(
            api::hyperopt::Space(), base, request.n_iter_, request.score_)
            .cmd();
    cmd.param_space_ = request.space_;
    auto search = std::make_shared<api::hyperopt::GaussianHyperparameterSearch>(
        cmd, port);
    const auto limit =
        _projects.config_
            ? _projects.config_->monitor_.max_searches_per_project_
            : 2;
    // A launch beyond the limit leaves nothing behind: it is refused before
    // the record is registered (which names the search), and the record
    // goes again when another launch took the last place meanwhile.
    auto& runs = SearchRuns::instance();
    runs.check_room(request.project_, static_cast<std::size_t>(limit));
    search->register_record();
    name = search->name();
    std::shared_ptr<SearchRuns::Ticket> ticket;
    try {
      ticket =
          runs.enter(request.project_, name, static_cast<std::size_t>(limit));
    } catch (const std::exception&) {
      try {
        api::hyperopt::remove(name, {port});
      } catch (const std::exception& ex) {
        api::communication::log_line("Unable to remove the search " + name +
                                     " that was not launched: " + ex.what());
      }
      throw;
    }
    // The search outlives the request; its progress is the record that
    // the search list and the live updates show.
    std::thread([search, ticket, training, validation, peripheral_tables] {
      try {
        search->fit_registered(nullptr, training, validation,
                               peripheral_tables);
      } catch (const std::exception& ex) {
        api::communication::log_line("The search " + search->name() +
                                     " ended with an error: " + ex.what());
      }
    }).detach();
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const BodyStalled&) {
    throw;
  } catch (const SearchLimitReached& ex) {
    refuse(_response, HTTPResponse::HTTP_CONFLICT, ex.what());
    return;
  } catch (const BadSearchRequest& ex) {
    refuse(_response, HTTPResponse::HTTP_BAD_REQUEST, ex.what());
    return;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  reply_name(_response, name);
}

/// Thrown when an upload would replace a data frame without saying so;
/// answered 409.
struct NameTaken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The data frames being uploaded now, by project: while one upload makes
/// a frame, another of the same name is refused rather than replacing it
/// unseen (the check of the name and the load are two engine commands).
class UploadsUnderWay {
 public:
  /// A frame's name held for one upload; let go when the claim goes.
  class Claim {
   public:
    Claim(UploadsUnderWay& _uploads, std::pair<std::string, std::string> _key)
        : uploads_(_uploads), key_(std::move(_key)) {}
    ~Claim() {
      const std::lock_guard<std::mutex> lock(uploads_.mtx_);
      uploads_.names_.erase(key_);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

   private:
    UploadsUnderWay& uploads_;
    const std::pair<std::string, std::string> key_;
  };

  std::unique_ptr<Claim> claim(const std::string& _project,
                               const std::string& _name) {
    auto key = std::make_pair(_project, _name);
    const std::lock_guard<std::mutex> lock(mtx_);
    if (!names_.insert(key).second) {
      throw NameTaken("A data frame '" + printable_name(_name) +
                      "' is being uploaded into project '" +
                      printable_name(_project) +
                      "' right now; try again once that upload has ended.");
    }
    return std::make_unique<Claim>(*this, std::move(key));
  }

 private:
  std::mutex mtx_;
  std::set<std::pair<std::string, std::string>> names_;
};

/// Refuses the upload when the project has a data frame of that name, in
/// its engine's memory or saved in its folder.
void check_name_free(const std::string& _project, const std::string& _name,
                     const int _port) {
  const auto frames = api::data::list({_port});
  const auto has = [&](const std::vector<std::string>& _names) {
    return std::find(_names.begin(), _names.end(), _name) != _names.end();
  };
  const bool loaded = has(frames.in_memory);
  const bool saved = has(frames.on_disk);
  if (!loaded && !saved) return;
  const std::string where = loaded && saved ? "loaded and saved"
                            : loaded        ? "loaded"
                                            : "saved";
  throw NameTaken("A data frame '" + printable_name(_name) +
                  "' exists in project '" + printable_name(_project) + "' (" +
                  where +
                  "). Upload under another name, or send \"replace\": true "
                  "to replace it.");
}

/// {"project", "name", "roles": {"categorical": [...], ...}, "csv": text}:
/// the CSV's columns of the given roles become the data frame `name` in
/// the project's engine. The CSV is decoded where it lies in the body and
/// goes to the engine in pieces, so that an upload takes little more
/// memory than its body. "time_formats" (optional): the formats of
/// its time stamps that are no numbers (else those the web pages show).
/// "replace" (optional, false by default): only when true does the upload
/// replace a data frame of that name that the project holds in memory or
/// has saved (the frame in memory is replaced; a saved copy stays until
/// the frame is saved); else such an upload is refused with 409. What
/// the sender can mend (the request's names, roles and flags, the CSV
/// text, the engine's refusal of the data) is answered 400 with the
/// cause; a project that does not run or an engine that cannot be reached
/// 500.
void upload_data_frame(const data::Projects& _projects,
                       UploadsUnderWay& _uploads,
                       AuthenticatedRequest& _request, Response& _response) {
  std::string name;
  try {
    auto& body = _request.body_in_place();
    std::vector<std::pair<std::string, std::string_view>> members;
    const auto text_member = [&](const std::string& _key) {
      const auto slice = member(members, _key);
      if (slice.empty()) return std::string();
      if (slice == "null") return std::string();
      std::string copy(slice);
      return std::string(decode_string_in_place(copy, copy, _key));
    };
    std::string project;
    std::optional<api::data::Roles> parsed;
    // The formats of the time stamps; without them those the pages show.
    std::vector<std::string> time_formats = {"%Y-%m-%dT%H:%M:%S%z",
                                             "%Y-%m-%d %H:%M:%S", "%Y-%m-%d"};
    bool replace = false;
    // What the request itself gets wrong its sender can mend (400).
    try {
      members = object_members(body);
      project = text_member("project");
      name = text_member("name");
      validate_project_name(project);
      validate_element_name("data frame", name);
      const auto roles = member(members, "roles");
      if (roles.empty() || roles == "null") {
        throw std::runtime_error(
            "The upload needs 'roles': an object of column-name lists.");
      }
      const auto roles_obj =
          json::as_object(*json::parse_object(std::string(roles)), "roles");
      api::data::Roles::check_role_keys(*roles_obj);
      parsed = api::data::Roles::from_json(*roles_obj);
      parsed->check_duplicate_columns();
      if (const auto formats = member(members, "time_formats");
          !formats.empty() && formats != "null") {
        time_formats.clear();
        json::get(*json::parse_object(
                      "{\"time_formats\": " + std::string(formats) + "}"),
                  "time_formats", &time_formats);
      }
      if (const auto flag = member(members, "replace");
          !flag.empty() && flag != "null") {
        if (flag != "true" && flag != "false") {
          throw std::runtime_error(
              "'replace' must be true or false (the default).");
        }
        replace = flag == "true";
      }
    } catch (const BodyTooLarge&) {
      throw;
    } catch (const BodyStalled&) {
      throw;
    } catch (const std::exception& ex) {
      throw api::data::DataRefused(ex.what());
    }
    const int port = engine_port_of(_projects, project);
    const auto claim = _uploads.claim(project, name);
    if (!replace) check_name_free(project, name, port);
    const auto csv_slice = member(members, "csv");
    const auto csv = csv_slice.empty() || csv_slice == "null"
                         ? std::string_view()
                         : decode_string_in_place(body, csv_slice, "csv");
    auto df = api::data::new_data_frame(name, *parsed);
    df.port(port);
    df.read_csv_text(csv, false, time_formats);
    _request.release_body();
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const BodyStalled&) {
    throw;
  } catch (const NameTaken& ex) {
    refuse(_response, HTTPResponse::HTTP_CONFLICT, ex.what());
    return;
  } catch (const api::data::DataRefused& ex) {
    refuse(_response, HTTPResponse::HTTP_BAD_REQUEST, ex.what());
    return;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  reply_name(_response, name);
}

/// {"name": project}: the project's bundle as a download.
void save_project(const data::Projects& _projects, const MainHandler& _main,
                  AuthenticatedRequest& _request, Response& _response) {
  std::string name;
  std::unique_ptr<ScratchFile> file;
  try {
    name = extract_string_from_body(_request.body(), "name");
    validate_project_name(name);
    file =
        std::make_unique<ScratchFile>(project_directory(_projects), ".kelto");
    try {
      _main.write_bundle_file(
          name, file->path(),
          std::filesystem::absolute(file->path()).lexically_normal().string());
    } catch (const std::exception& ex) {
      throw std::runtime_error("The bundle of the project '" + name +
                               "' could not be made: " + ex.what());
    }
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  auto file_name = name + ".kelto";
  for (auto& c : file_name) {
    if (c == '"' || static_cast<unsigned char>(c) >= 0x80) c = '_';
  }
  _response.set("Content-Disposition",
                "attachment; filename=\"" + file_name + "\"");
  _response.sendFile(file->path(), "application/zip");
}

/// The bundle as the body (at most `maxBundleSize` bytes); "?name=" gives
/// the new project's name (none: the bundle's own, made unique). The
/// project is unpacked, started, and its name answered.
void load_project(const data::Projects& _projects, const MainHandler& _main,
                  AuthenticatedRequest& _request, Response& _response) {
  std::string used;
  try {
    std::string target;
    for (const auto& [key, value] :
         Poco::URI(_request.http().getURI()).getQueryParameters()) {
      if (key == "name") target = value;
    }
    if (!target.empty()) validate_project_name(target);
    ScratchFile file(project_directory(_projects), ".kelto");
    {
      std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
      auto& in = _request.http().stream();
      std::vector<char> piece(std::size_t{1} << 16);
      std::int64_t total = 0;
      while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto n = in.gcount();
        if (n <= 0) break;
        total += n;
        if (total > _request.max_body()) throw BodyTooLarge();
        out.write(piece.data(), n);
      }
      out.close();
      if (!out) throw std::runtime_error("Unable to store the bundle.");
    }
    std::unique_ptr<data::helpers::ZipReader> archive;
    try {
      archive = std::make_unique<data::helpers::ZipReader>(file.path());
    } catch (const std::exception& ex) {
      // The scratch file is the monitor's business: the user sent "the
      // upload".
      std::string why = ex.what();
      for (auto at = why.find(file.path()); at != std::string::npos;
           at = why.find(file.path())) {
        why.replace(at, file.path().size(), "the upload");
      }
      throw std::runtime_error(
          "The upload is no project bundle (a zip archive that a save "
          "wrote): " +
          why);
    }
    used = _main.extract_bundle(target, *archive);
    api::engine::set_project(used);
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  reply_name(_response, used);
}

}  // namespace

void bind_form_routes(const data::Projects& _projects,
                      std::shared_ptr<MainHandler> _main_handler,
                      RouteTable* _routes) {
  auto& b = *_routes;
  constexpr auto GUARDED = Access::guarded;
  constexpr auto POST = Methods::post_only;
  const auto p = _projects;
  // The form routes share their places: each may hold a body of up to the
  // largest size, or a bundle, and the engine's work on it.
  const auto places = std::make_shared<Places>(
      p.config_ ? p.config_->monitor_.max_form_requests_ : 2);
  const auto limited = [places](Handler _handler) -> Handler {
    return [places, _handler](AuthenticatedRequest& _q, Response& _s) {
      if (!places->take(PLACE_PATIENCE)) {
        _s.setKeepAlive(false);
        _s.set("Retry-After", "10");
        send_text(_s, HTTPResponse::HTTP_SERVICE_UNAVAILABLE,
                  "Too many uploads, searches and bundles at once; try again "
                  "later.",
                  "text/plain; charset=utf-8");
        return;
      }
      const Place place(*places);
      _handler(_q, _s);
    };
  };
  b.begin_group("uploads, searches and bundles");
  b.declare("/launchhyperopt/", GUARDED, POST,
            limited([p](AuthenticatedRequest& _q, Response& _s) {
              launch_hyperopt(p, _q, _s);
            }));
  const auto uploads = std::make_shared<UploadsUnderWay>();
  b.declare("/uploaddataframe/", GUARDED, POST,
            limited([p, uploads](AuthenticatedRequest& _q, Response& _s) {
              upload_data_frame(p, *uploads, _q, _s);
            }));
  // Without the main handler (a monitor made for a test) the bundles are
  // not served.
  const auto m = std::move(_main_handler);
  b.declare("/saveproject/", GUARDED, POST,
            m ? limited([p, m](AuthenticatedRequest& _q, Response& _s) {
              save_project(p, *m, _q, _s);
            })
              : not_available_route("/saveproject/"));
  b.declare("/loadproject/", GUARDED, POST,
            m ? limited([p, m](AuthenticatedRequest& _q, Response& _s) {
              load_project(p, *m, _q, _s);
            })
              : not_available_route("/loadproject/"),
            OriginRule::page, BodyLimit::bundle);
}

}  // namespace monitor::views
