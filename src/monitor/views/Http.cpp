#include "monitor/views/Http.hpp"

#include <Poco/JSON/Object.h>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/data/helpers/Write.hpp"

namespace monitor::views {

namespace json = api::commands::json;

const std::string& AuthenticatedRequest::body() {
  if (body_) return *body_;
  if (http_.hasContentLength() && http_.getContentLength64() > MAX_BODY_SIZE) {
    throw BodyTooLarge();
  }
  std::string out;
  auto& in = http_.stream();
  char buf[65536];
  while (in) {
    in.read(buf, sizeof(buf));
    const auto n = in.gcount();
    if (n <= 0) break;
    if (static_cast<std::int64_t>(out.size()) + n > MAX_BODY_SIZE) {
      throw BodyTooLarge();
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (in.bad()) {
    throw std::runtime_error("Unable to read the request body.");
  }
  body_ = std::move(out);
  return *body_;
}

namespace {

std::vector<std::string> split(const std::string& _s, const std::string& _sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto at = _s.find(_sep, start);
    if (at == std::string::npos) {
      out.push_back(_s.substr(start));
      return out;
    }
    out.push_back(_s.substr(start, at - start));
    start = at + _sep.size();
  }
}

}  // namespace

std::string clean_path(const std::string& _path) {
  if (_path.empty()) return ".";
  const bool rooted = _path.front() == '/';
  std::vector<std::string> parts;
  for (const auto& e : split(_path, "/")) {
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
      continue;
    }
    parts.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "/";
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string join_path_elements(const std::vector<std::string>& _elements) {
  std::string joined;
  for (const auto& e : _elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += "/";
    joined += e;
  }
  if (joined.empty()) return "";
  return clean_path(joined);
}

std::string get_suffix(const AuthenticatedRequest& _request,
                       const std::string& _proxy_url,
                       const std::string& _separator) {
  const auto& path = _request.path();
  if (path.rfind(_separator, 0) == 0) {
    return path.substr(_separator.size());
  }
  if (const auto pieces = split(path, _separator); pieces.size() == 2) {
    return pieces[1];
  }
  const auto joined = join_path_elements({_proxy_url, _separator});
  if (!joined.empty()) {
    if (const auto pieces = split(path, joined); pieces.size() == 2) {
      return pieces[1];
    }
    const auto host_path =
        join_path_elements({_request.http().get("Host", ""), path});
    if (const auto pieces = split(host_path, joined); pieces.size() == 2) {
      return pieces[1];
    }
  }
  throw std::runtime_error("Ill-formed path: " + path);
}

std::vector<std::string> extract_array(const std::string& _route,
                                       const AuthenticatedRequest& _request,
                                       std::size_t _expected,
                                       const data::Projects& _projects) {
  const auto suffix =
      get_suffix(_request, _projects.config_->monitor_.get_proxy_url(), _route);
  auto pieces = split(suffix, "/");
  if (pieces.size() < _expected) {
    throw std::runtime_error("Expected " + std::to_string(_expected) +
                             " variables, got " +
                             std::to_string(pieces.size()));
  }
  return pieces;
}

Poco::Dynamic::Var extract_from_body(const std::string& _body,
                                     const std::string& _name) {
  const auto obj = json::parse_object(_body);
  if (!obj->has(_name)) {
    throw std::runtime_error("'json' has no variable named '" + _name + "'");
  }
  return obj->get(_name);
}

std::string extract_string_from_body(const std::string& _body,
                                     const std::string& _name) {
  const auto value = extract_from_body(_body, _name);
  if (!value.isString()) {
    throw std::runtime_error("Could not convert '" + _name + "' to string");
  }
  return value.toString();
}

void throw_error(Poco::Net::HTTPServerResponse& _response,
                 const std::string& _message) {
  data::helpers::send_text(_response,
                           Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
                           _message, "text/plain; charset=utf-8");
}

void no_content(Poco::Net::HTTPServerResponse& _response) {
  _response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NO_CONTENT);
  _response.setContentLength(0);
  _response.send();
}

void data_frame_exists(const std::string& _name, int _engine_port) {
  namespace comm = api::communication;
  auto socket = comm::create_connection_to_engine(_engine_port);
  std::string reply;
  std::string listing;
  try {
    api::commands::BasicCommand("", "list_data_frames").send(socket);
    reply = comm::log(socket, nullptr);
    if (reply == "Success!") listing = comm::recv_string(socket);
  } catch (...) {
    comm::close_socket(socket);
    throw;
  }
  comm::close_socket(socket);
  if (reply != "Success!") throw std::runtime_error(reply);
  const auto obj = json::parse_object(listing);
  std::vector<std::string> in_memory;
  if (const auto* v = json::find(*obj, "in_memory");
      v != nullptr && !v->isEmpty()) {
    json::read(*v, "in_memory", &in_memory);
  }
  for (const auto& n : in_memory) {
    if (n == _name) return;
  }
  throw std::runtime_error("Data frame '" + _name +
                           "' does not exist or has not been loaded into "
                           "memory.");
}

bool equal_ascii_fold(const std::string& _a, const std::string& _b) {
  if (_a.size() != _b.size()) return false;
  for (std::size_t i = 0; i < _a.size(); ++i) {
    char x = _a[i];
    char y = _b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace monitor::views
