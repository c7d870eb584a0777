#include "monitor/views/FormRoutes.hpp"

#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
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
#include "monitor/views/MainHandler.hpp"

namespace monitor::views {

namespace json = api::commands::json;
using data::helpers::send_text;
using Poco::Net::HTTPResponse;
using Response = Poco::Net::HTTPServerResponse;

void validate_element_name(const std::string& _kind, const std::string& _name) {
  const auto refuse = [&](const std::string& _why) {
    return std::runtime_error("Invalid " + _kind + " name '" + _name +
                              "': " + _why + ". Choose a plain name.");
  };
  if (_name.empty()) {
    throw std::runtime_error("The " + _kind +
                             " name is empty. Choose a plain name.");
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
    std::string path = _directory + "/.kelto-scratch-XXXXXX" + _suffix;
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

std::string text_field(const Poco::JSON::Object& _obj,
                       const std::string& _name) {
  std::string out;
  json::get(_obj, _name, &out);
  return out;
}

void reply_name(Response& _response, const std::string& _name) {
  Poco::JSON::Object obj;
  obj.set("name", _name);
  std::ostringstream out;
  obj.stringify(out);
  send_text(_response, HTTPResponse::HTTP_OK, out.str(), "application/json");
}

/// {"project", "pipeline", "n_iter", "score", "population_training",
/// "population_validation", "peripheral": [...], "space":
/// {"feature_learners_": [...], "predictors_": [...]}}: registers a
/// Gaussian search over the pipeline and answers its name at once; the
/// search runs on and shows in the project's search list.
void launch_hyperopt(const data::Projects& _projects,
                     AuthenticatedRequest& _request, Response& _response) {
  std::string name;
  try {
    const auto obj = json::parse_object(_request.body());
    const auto project = text_field(*obj, "project");
    const auto pipeline = text_field(*obj, "pipeline");
    auto score = text_field(*obj, "score");
    std::int64_t n_iter = 0;
    json::get(*obj, "n_iter", &n_iter);
    std::vector<std::string> frames = {
        text_field(*obj, "population_training"),
        text_field(*obj, "population_validation")};
    std::vector<std::string> peripheral;
    json::get(*obj, "peripheral", &peripheral);
    const auto* space_value = json::find(*obj, "space");
    if (space_value == nullptr) {
      throw std::runtime_error(
          "The search needs a space: an object with the lists "
          "'feature_learners_' and 'predictors_' of parameter ranges.");
    }
    const auto space = json::as_object(*space_value, "space");
    if (n_iter < 1) {
      throw std::runtime_error("The number of iterations must be at least 1.");
    }
    validate_project_name(project);
    validate_element_name("pipeline", pipeline);
    for (const auto& f : frames) validate_element_name("data frame", f);
    for (const auto& f : peripheral) validate_element_name("data frame", f);
    if (score.empty()) score = "rmse";

    const int port = engine_port_of(_projects, project);
    const auto base = api::pipeline::load(pipeline, {port});
    const auto table = [&](const std::string& _name) -> api::pipeline::Table {
      return std::make_shared<api::data::DataFrame>(
          api::data::refresh(_name, {port}));
    };
    const auto training = table(frames[0]);
    const auto validation = table(frames[1]);
    std::vector<api::pipeline::Table> peripheral_tables;
    for (const auto& f : peripheral) peripheral_tables.push_back(table(f));

    auto cmd = api::hyperopt::new_gaussian_hyperparameter_search(
                   api::hyperopt::Space(), base, n_iter, score)
                   .cmd();
    cmd.param_space_ = api::commands::Space::from_json(*space);
    auto search = std::make_shared<api::hyperopt::GaussianHyperparameterSearch>(
        cmd, port);
    search->register_record();
    name = search->name();
    // The search outlives the request; its progress is the record that
    // the search list and the live updates show.
    std::thread([search, training, validation, peripheral_tables] {
      try {
        search->fit_registered(nullptr, training, validation,
                               peripheral_tables);
      } catch (const std::exception& ex) {
        api::log_line("The search " + search->name() +
                      " ended with an error: " + ex.what());
      }
    }).detach();
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  reply_name(_response, name);
}

/// {"project", "name", "roles": {"categorical": [...], ...}, "csv": text}:
/// the CSV's columns of the given roles become the data frame `name` in
/// the project's engine. "time_formats" (optional): the formats of its
/// time stamps that are no numbers (else those the web pages show).
void upload_data_frame(const data::Projects& _projects,
                       AuthenticatedRequest& _request, Response& _response) {
  std::string name;
  try {
    const auto obj = json::parse_object(_request.body());
    const auto project = text_field(*obj, "project");
    name = text_field(*obj, "name");
    const auto csv = text_field(*obj, "csv");
    validate_project_name(project);
    validate_element_name("data frame", name);
    const auto* roles = json::find(*obj, "roles");
    if (roles == nullptr) {
      throw std::runtime_error(
          "The upload needs 'roles': an object of column-name lists.");
    }
    const auto parsed =
        api::data::Roles::from_json(*json::as_object(*roles, "roles"));
    parsed.check_duplicate_columns();
    // The formats of the time stamps; without them those the pages show.
    std::vector<std::string> time_formats = {"%Y-%m-%dT%H:%M:%S%z",
                                             "%Y-%m-%d %H:%M:%S", "%Y-%m-%d"};
    if (const auto* formats = json::find(*obj, "time_formats");
        formats != nullptr && !formats->isEmpty()) {
      time_formats.clear();
      json::get(*obj, "time_formats", &time_formats);
    }
    const int port = engine_port_of(_projects, project);
    api::data::RawData raw;
    raw.read_text(csv);
    _request.release_body();
    auto df = api::data::new_data_frame(name, parsed);
    df.port(port);
    df.read_raw_data(raw, false, time_formats);
  } catch (const BodyTooLarge&) {
    throw;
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
    {
      std::ofstream out(file->path(), std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("Unable to write the bundle.");
      _main.write_bundle(name, out);
      out.close();
      if (!out) throw std::runtime_error("Unable to write the bundle.");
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
    data::helpers::ZipReader archive(file.path());
    used = _main.extract_bundle(target, archive);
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
                      std::map<std::string, Handler>* _bound) {
  auto& b = *_bound;
  const auto p = _projects;
  b["/launchhyperopt/"] = [p](AuthenticatedRequest& _q, Response& _s) {
    launch_hyperopt(p, _q, _s);
  };
  b["/uploaddataframe/"] = [p](AuthenticatedRequest& _q, Response& _s) {
    upload_data_frame(p, _q, _s);
  };
  if (!_main_handler) return;
  const auto m = std::move(_main_handler);
  b["/saveproject/"] = [p, m](AuthenticatedRequest& _q, Response& _s) {
    save_project(p, *m, _q, _s);
  };
  b["/loadproject/"] = [p, m](AuthenticatedRequest& _q, Response& _s) {
    load_project(p, *m, _q, _s);
  };
}

}  // namespace monitor::views
