// What every HTTP handler uses: the request, its arguments, its error answer.
#include "monitor/views/Http.hpp"

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/data/helpers/Write.hpp"

namespace monitor::views {

namespace json = api::commands::json;

const std::string& AuthenticatedRequest::body() {
  if (body_) return *body_;
  const bool announced = http_.hasContentLength();
  if (announced && http_.getContentLength64() > max_body_) {
    throw BodyTooLarge();
  }
  std::string out;
  // The body is read straight into its one buffer, reserved at the
  // announced length: no second copy, and no doubling while it grows.
  // Pages of the reservation are backed only as the bytes arrive.
  if (announced && http_.getContentLength64() > 0) {
    out.reserve(static_cast<std::size_t>(http_.getContentLength64()));
  }
  auto& in = http_.stream();
  constexpr std::size_t PIECE = std::size_t{1} << 16;
  // An announced body is read up to its length and no further, so that the
  // buffer never grows past its reservation (which would copy it whole).
  const auto end = announced && http_.getContentLength64() >= 0
                       ? std::min(max_body_, http_.getContentLength64())
                       : max_body_;
  while (in) {
    const auto at = out.size();
    if (static_cast<std::int64_t>(at) >= end) {
      if (end < max_body_) break;
      // Exactly at the limit: one more byte is one too many.
      if (in.peek() == std::char_traits<char>::eof()) break;
      throw BodyTooLarge();
    }
    const auto room =
        std::min<std::size_t>(PIECE, static_cast<std::size_t>(end) - at);
    out.resize(at + room);
    in.read(out.data() + at, static_cast<std::streamsize>(room));
    const auto n = in.gcount();
    out.resize(at + static_cast<std::size_t>(std::max<std::streamsize>(n, 0)));
    if (n <= 0) break;
  }
  if (in.bad() || (announced && static_cast<std::int64_t>(out.size()) <
                                    http_.getContentLength64())) {
    throw BodyStalled();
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

namespace {

/// Each ill-formed sequence (its maximal subpart) becomes U+FFFD.
std::string valid_utf8(const std::string& _s) {
  std::string out;
  out.reserve(_s.size());
  std::size_t i = 0;
  const auto n = _s.size();
  const auto byte = [&](std::size_t _at) {
    return static_cast<unsigned char>(_s[_at]);
  };
  while (i < n) {
    const auto c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t more = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t j = i + 1;
    bool ok = more > 0;
    for (std::size_t k = 0; ok && k < more; ++k, ++j) {
      if (j >= n || byte(j) < lo || byte(j) > hi) ok = false;
      lo = 0x80;
      hi = 0xBF;
      if (!ok) break;
    }
    if (ok) {
      out.append(_s, i, j - i);
    } else {
      out.append("\xEF\xBF\xBD");
      j = std::max(j, i + 1);
    }
    i = j;
  }
  return out;
}

std::mutex& folders_mutex() {
  static std::mutex m;
  return m;
}

std::string& project_folder() {
  static std::string dir;
  return dir;
}

std::string without_trailing_slash(std::string _s) {
  while (_s.size() > 1 && _s.back() == '/') _s.pop_back();
  return _s;
}

/// Replaces every occurrence of the folder (as a whole path element
/// sequence) by `_by`.
void replace_folder(const std::string& _folder, const std::string& _by,
                    std::string* _text) {
  if (_folder.size() <= 1) return;
  std::string out;
  std::size_t from = 0;
  while (true) {
    const auto at = _text->find(_folder, from);
    if (at == std::string::npos) break;
    const auto end = at + _folder.size();
    const bool whole = end == _text->size() || (*_text)[end] == '/' ||
                       (*_text)[end] == '\'' || (*_text)[end] == '"' ||
                       (*_text)[end] == ' ' || (*_text)[end] == ':';
    if (!whole) {
      out.append(*_text, from, end - from);
      from = end;
      continue;
    }
    out.append(*_text, from, at - from);
    if (end < _text->size() && (*_text)[end] == '/' && _by.empty()) {
      from = end + 1;  // "<folder>/x" becomes "x"
    } else {
      out += _by.empty() ? "." : _by;
      from = end;
    }
  }
  out.append(*_text, from, std::string::npos);
  *_text = std::move(out);
}

}  // namespace

void set_project_directory_for_messages(const std::string& _dir) {
  std::string abs = _dir;
  if (abs.empty()) return;
  if (abs.front() != '/') {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return;
    abs = (cwd / abs).lexically_normal().string();
  }
  const std::lock_guard<std::mutex> lock(folders_mutex());
  project_folder() = without_trailing_slash(clean_path(abs));
}

std::string public_message(const std::string& _message) {
  auto text = valid_utf8(_message);
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (!ec) {
    const auto work = without_trailing_slash(cwd.string());
    const auto run = without_trailing_slash(cwd.parent_path().string());
    std::string projects;
    {
      const std::lock_guard<std::mutex> lock(folders_mutex());
      projects = project_folder();
    }
    // The longest first, so that a folder inside another keeps its name.
    if (!projects.empty()) replace_folder(projects, "projects", &text);
    replace_folder(work, "", &text);
    if (run != "/") replace_folder(run, "", &text);
  }
  return text;
}

void throw_error(Poco::Net::HTTPServerResponse& _response,
                 const std::string& _message) {
  data::helpers::send_text(
      _response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
      public_message(_message), "text/plain; charset=utf-8");
}

void refuse(Poco::Net::HTTPServerResponse& _response,
            const Poco::Net::HTTPResponse::HTTPStatus _status,
            const std::string& _message) {
  data::helpers::send_text(_response, _status, public_message(_message),
                           "text/plain; charset=utf-8");
}

void set_answer_defaults(Poco::Net::HTTPServerResponse& _response) {
  _response.set("Content-Security-Policy", CONTENT_SECURITY_POLICY);
  _response.set("X-Frame-Options", "SAMEORIGIN");
  _response.set("X-Content-Type-Options", "nosniff");
  _response.set("Cache-Control", "no-store");
  _response.setContentType("text/plain; charset=utf-8");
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
