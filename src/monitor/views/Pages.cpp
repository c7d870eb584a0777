// The handlers of the sign-in, user, observer, machine-load and project
// routes.

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <algorithm>
#include <mutex>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/engine/Engine.hpp"
#include "monitor/data/UpdateData.hpp"
#include "monitor/api/communication/ProcessLog.hpp"
#include "monitor/data/helpers/Write.hpp"
#include "monitor/data/Observer.hpp"
#include "monitor/data/ProjectView.hpp"
#include "monitor/data/UserView.hpp"
#include "monitor/views/Handlers.hpp"
#include "monitor/views/MainHandler.hpp"

namespace monitor::views {

namespace json = api::commands::json;
namespace roles = authentication::roles;
using data::helpers::send_text;
using data::helpers::write;
using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerResponse;

void AuthenticationChecker::is_authenticated(
    AuthenticatedRequest& _request, HTTPServerResponse& _response) const {
  const bool admitted =
      authenticator_->check_access(_request.http()).has_value();
  send_text(_response,
            admitted ? HTTPResponse::HTTP_OK : HTTPResponse::HTTP_UNAUTHORIZED,
            "");
}

void CookieSetter::verify_token(AuthenticatedRequest& _request,
                                HTTPServerResponse& _response) const {
  std::string suffix;
  try {
    suffix = get_suffix(_request, projects_.config_->monitor_.get_proxy_url(),
                        "/verifytoken/");
  } catch (const std::exception&) {
    send_text(_response, HTTPResponse::HTTP_OK, "");
    return;
  }
  if (authenticator_->has_token()) {
    using Result = authentication::Authenticator::TokenVerdict::Result;
    const auto verdict = authenticator_->check_token(
        _request.http().clientAddress().host().toString(), suffix);
    if (verdict.result_ == Result::locked_out) {
      const auto wait = std::to_string(verdict.retry_after_.count());
      _response.set("Retry-After", wait);
      send_text(_response, HTTPResponse::HTTP_TOO_MANY_REQUESTS,
                "Too many wrong tokens from this address: try again in " +
                    wait + " seconds.",
                "text/plain; charset=utf-8");
      return;
    }
    if (verdict.result_ == Result::refused) {
      send_text(_response, HTTPResponse::HTTP_OK, "");
      return;
    }
  }
  // The answer does not tell whether the session could be stored; the
  // page asks /isauthenticated/.
  const auto error = authenticator_->set_cookie(_response);
  if (!error.empty()) {
    api::communication::log_line("The session could not be written: " + error);
  }
  send_text(_response, HTTPResponse::HTTP_OK, "");
}

// ---- users ----

bool UserManager::is_email(const std::string& _text) {
  return _text.find('.') != std::string::npos &&
         _text.find('@') != std::string::npos;
}

void UserManager::add_user(AuthenticatedRequest& _request,
                           HTTPServerResponse& _response) const {
  if (authenticator_->get_role(_request.username()).first != roles::ADMIN) {
    throw_error(_response, "Only the admin user gets to add users!");
    return;
  }
  json::ObjectPtr obj;
  try {
    obj = json::parse_object(_request.body());
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  if (!obj->has("email")) {
    throw_error(_response, "Field 'email' not found!");
    return;
  }
  const auto email = obj->get("email");
  if (!email.isString()) {
    throw_error(_response, "Field 'email' is not a string!");
    return;
  }
  const auto address = email.toString();
  if (!is_email(address)) {
    throw_error(_response, "Field 'email' is not a proper e-mail address!");
    return;
  }
  if (!obj->has("isAdmin")) {
    throw_error(_response, "Field 'isAdmin' not found!");
    return;
  }
  const auto is_admin = obj->get("isAdmin");
  if (!is_admin.isBoolean()) {
    throw_error(_response, "Field 'isAdmin' is not a bool!");
    return;
  }
  const auto role = is_admin.extract<bool>() ? roles::ADMIN : roles::NORMAL;
  try {
    const std::unique_lock<std::shared_mutex> lock(*projects_.lock_);
    authenticator_->add_user(address, role);
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  no_content(_response);
}

void UserManager::delete_user(AuthenticatedRequest& _request,
                              HTTPServerResponse& _response) const {
  if (authenticator_->get_role(_request.username()).first != roles::ADMIN) {
    throw_error(_response, "Only the admin user gets to delete users!");
    return;
  }
  std::map<std::string, std::string> fields;
  try {
    const auto obj = json::parse_object(_request.body());
    for (auto it = obj->begin(); it != obj->end(); ++it) {
      json::read(it->second, it->first, &fields[it->first]);
    }
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  const auto email = fields.find("email");
  if (email == fields.end()) {
    throw_error(_response, "Field 'email' not found!");
    return;
  }
  const auto role = authenticator_->get_role(email->second).first;
  const auto [admins, normals] = authenticator_->count_roles();
  if (role == roles::ADMIN && admins == 1 && normals >= 1) {
    throw_error(_response,
                "Please assign another admin user or delete all normal users "
                "before doing this. Otherwise, there would be no admin users "
                "left.");
    return;
  }
  try {
    authenticator_->delete_user(email->second);
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  no_content(_response);
}

void UserManager::get_users(AuthenticatedRequest& _request,
                            HTTPServerResponse& _response) const {
  authenticator_->get_role(_request.username());
  const std::shared_lock<std::shared_mutex> lock(*projects_.lock_);
  write(_response, data::userview::new_users(authenticator_->get_user_map()));
}

void UserManager::get_manage_users_data(AuthenticatedRequest& _request,
                                        HTTPServerResponse& _response) const {
  const std::shared_lock<std::shared_mutex> lock(*projects_.lock_);
  data::userview::ManageUsersData d;
  d.role_ = authenticator_->get_role(_request.username()).first;
  const auto [admins, normals] = authenticator_->count_roles();
  d.num_admin_users_ = admins;
  d.num_normal_users_ = normals;
  d.username_ = _request.username();
  write(_response, d.to_json());
}

void UserManager::log_out(AuthenticatedRequest& _request,
                          HTTPServerResponse& _response) const {
  authenticator_->remove_cookies(_request.username());
  no_content(_response);
}

void UserManager::delete_all_users(Poco::Net::StreamSocket& _conn) const {
  std::string reply = "Success!";
  try {
    authenticator_->delete_all_users();
  } catch (const std::exception& ex) {
    reply = ex.what();
  }
  api::communication::send_string(_conn, reply);
}

// ---- machine load ----

void TerminalHandler::get_cpu_usage(HTTPServerResponse& _response) const {
  write(_response, cpu_monitor_->get_cpu_usage().to_json());
}

void TerminalHandler::get_memory_usage(HTTPServerResponse& _response) const {
  write(_response, memory_monitor_->get_memory_usage().to_json());
}

// ---- observer ----

void Observer::get_observer_data(AuthenticatedRequest& _request,
                                 HTTPServerResponse& _response) const {
  const auto update = data::offered_update(projects_);
  data::StandardVariables vars;
  try {
    const auto args =
        extract_array("/getobserverdata/", _request, 1, projects_);
    vars = projects_.get_standard_vars(args[0]);
  } catch (const std::exception&) {
    write(_response, data::observer::Data().to_json());
    return;
  }
  const std::shared_lock<data::ProjectLock> lock(*vars.lock_);
  write(_response, data::observer::new_data(vars, update).to_json());
}

void Observer::get_update_data(HTTPServerResponse& _response) const {
  write(_response,
        data::observer::update_json(data::offered_update(projects_)));
}

// ---- projects ----

void ProjectManager::project_action(Action _action,
                                    AuthenticatedRequest& _request,
                                    HTTPServerResponse& _response) const {
  std::string name;
  try {
    name = extract_string_from_body(_request.body(), "name");
    switch (_action) {
      case Action::set_project:
        api::engine::set_project(name);
        break;
      case Action::suspend_project:
        api::engine::suspend_project(name);
        break;
      case Action::restart_project:
        api::engine::restart_project(name);
        break;
      case Action::delete_project:
        api::engine::delete_project(name);
        break;
    }
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  no_content(_response);
}

void ProjectManager::create_new_project(AuthenticatedRequest& _request,
                                        HTTPServerResponse& _response) const {
  try {
    const auto name = _request.body();
    std::string dir;
    {
      const std::shared_lock<std::shared_mutex> lock(*projects_.lock_);
      dir = projects_.config_->project_directory_;
    }
    Poco::File(dir).createDirectories();
    for (Poco::DirectoryIterator it(dir), end; it != end; ++it) {
      if (it.name() == name) {
        throw_error(_response,
                    "A project named '" + name + "' already exists!");
        return;
      }
    }
    api::engine::set_project(name);
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const Poco::Exception& ex) {
    throw_error(_response, ex.displayText());
    return;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  no_content(_response);
}

void ProjectManager::get_project_properties(
    AuthenticatedRequest& _request, HTTPServerResponse& _response) const {
  data::StandardVariables vars;
  try {
    const auto args =
        extract_array("/getprojectproperties/", _request, 1, projects_);
    vars = projects_.get_standard_vars(args[0]);
  } catch (const std::exception&) {
    send_text(_response, HTTPResponse::HTTP_OK, "");
    return;
  }
  const std::shared_lock<data::ProjectLock> lock(*vars.lock_);
  write(_response, data::projectview::new_project_properties(
                       *projects_.config_, *vars.current_project_name_)
                       .to_json());
}

void ProjectManager::list_projects_data(HTTPServerResponse& _response) const {
  std::vector<std::string> names;
  try {
    names = api::engine::list_projects();
  } catch (const std::exception& ex) {
    api::communication::log_line("Unable to list the projects: " +
                                 std::string(ex.what()));
  }
  write(_response, data::projectview::project_rows(names));
}

void ProjectManager::list_running_projects(
    HTTPServerResponse& _response) const {
  std::vector<std::string> names;
  try {
    names = api::engine::list_running_projects();
  } catch (const std::exception& ex) {
    api::communication::log_line("Unable to list the running projects: " +
                                 std::string(ex.what()));
  }
  std::sort(names.begin(), names.end());
  write(_response, data::projectview::project_rows(names));
}

void MainHandler::shutdown(HTTPServerResponse& _response) {
  try {
    api::engine::shutdown();
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  send_text(_response, HTTPResponse::HTTP_OK, "");
}

}  // namespace monitor::views
