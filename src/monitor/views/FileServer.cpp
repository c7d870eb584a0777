// The static files of the web pages under ../dist/.

#include <Poco/DateTimeParser.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include "monitor/data/helpers/Time.hpp"
#include "monitor/data/helpers/Write.hpp"
#include "monitor/views/Handlers.hpp"

namespace monitor::views {

namespace {

using data::helpers::send_text;
using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerResponse;

// Picks the Content-Type from the last extension only, compared in lower case: "app.js.map" is
// looked up as ".map" and gives JSON. An unlisted extension falls back to plain bytes. Since
// send_file also derives the caching rule from this result, adding an HTML-like type here changes
// how long it is kept.
std::string content_type(const std::string& _name) {
  static const std::map<std::string, std::string> types = {
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  const auto slash = _name.rfind('/');
  const auto dot = _name.rfind('.');
  // A dot before the last slash belongs to a folder: in "a.b/readme" the dot is at 1 and the slash
  // at 3, so the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const auto it = types.find(Poco::toLower(_name.substr(dot)));
  return it == types.end() ? "application/octet-stream" : it->second;
}

// One pass over the input, so the '&' of an entity just added is not escaped again. Quotes are
// replaced too, because send_listing puts the result inside a quoted attribute as well as in text.
std::string html_escape(const std::string& _s) {
  std::string out;
  for (const char c : _s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void not_found(HTTPServerResponse& _response) {
  // A file found a moment ago may be gone: nothing of it is kept.
  _response.erase("ETag");
  _response.erase("Last-Modified");
  // Replaces the max-age that send_file may already have set; otherwise a browser could go on
  // treating the file as missing for an hour.
  _response.set("Cache-Control", "no-store");
  send_text(_response, HTTPResponse::HTTP_NOT_FOUND, "404 page not found\n",
            "text/plain; charset=utf-8");
}

void local_redirect(HTTPServerResponse& _response, const std::string& _to) {
  _response.set("Location", _to);
  send_text(_response, HTTPResponse::HTTP_MOVED_PERMANENTLY, "");
}

/// The byte range of a "bytes=a-b" header for a file of `_size` bytes;
/// false when the header is not one satisfiable range.
bool parse_range(const std::string& _header, std::int64_t _size,
                 std::int64_t* _first, std::int64_t* _last) {
  if (_header.rfind("bytes=", 0) != 0) return false;
  const auto spec = _header.substr(6);
  // Lists of ranges are not served in parts. Both this return and the one for a foreign unit come
  // before the outputs are written, so send_file can still send the whole file with its initial
  // bounds.
  if (spec.find(',') != std::string::npos) return false;
  const auto dash = spec.find('-');
  if (dash == std::string::npos) return false;
  const auto a = Poco::trim(spec.substr(0, dash));
  const auto b = Poco::trim(spec.substr(dash + 1));
  // std::stoll throws on text that is no number, on an empty string and on overflow; "bytes=-",
  // with both sides empty, thus ends as false.
  try {
    if (a.empty()) {  // the last b bytes
      // With 1000 bytes, "-200" gives 800 to 999, and "-5000" is cut to the whole file, 0 to 999.
      // "-0" asks for nothing and is refused.
      const auto n = std::stoll(b);
      if (n <= 0) return false;
      *_first = std::max<std::int64_t>(0, _size - n);
      *_last = _size - 1;
    } else {
      *_first = std::stoll(a);
      *_last = b.empty() ? _size - 1
                         : std::min<std::int64_t>(std::stoll(b), _size - 1);
    }
  } catch (const std::exception&) {
    return false;  // not a number: no range
  }
  // Both ends are inclusive. For 1000 bytes, "900-5000" was cut to 900-999 and passes, while
  // "1000-" and "500-400" fail. An empty file fails for every range.
  return *_first >= 0 && *_first < _size && *_first <= *_last;
}

/// The file's entity tag: its modification time (in nanoseconds) and size,
/// so that a rebuilt page gets a new one.
std::string entity_tag(const struct stat& _st) {
  // Three 64-bit numbers in hex take at most 48 characters; with two dashes, two quotes and the
  // final zero that is 53, so nothing is cut. The quotes are part of the tag, and tag_matches
  // compares them too.
  char buf[64];
  std::snprintf(buf, sizeof(buf), "\"%llx-%llx-%llx\"",
                static_cast<unsigned long long>(_st.st_mtim.tv_sec),
                static_cast<unsigned long long>(_st.st_mtim.tv_nsec),
                static_cast<unsigned long long>(_st.st_size));
  return buf;
}

/// Whether an If-None-Match header names the tag (or is "*").
bool tag_matches(const std::string& _header, const std::string& _tag) {
  if (Poco::trim(_header) == "*") return true;
  std::size_t from = 0;
  while (from < _header.size()) {
    auto to = _header.find(',', from);
    if (to == std::string::npos) to = _header.size();
    auto item = Poco::trim(_header.substr(from, to - from));
    // The weak mark is dropped before comparing, so W/"x" matches "x"; for If-None-Match a weak
    // comparison is enough.
    if (item.rfind("W/", 0) == 0) item = item.substr(2);
    if (item == _tag) return true;
    from = to + 1;
  }
  return false;
}

// Answers with the file, a part of it, or 304. The tag, date and length come from the caller's
// stat, so that stat must belong to this very file. Headers have to be complete before send(),
// which writes them out.
void send_file(AuthenticatedRequest& _request, HTTPServerResponse& _response,
               const std::string& _file, const struct stat& _st) {
  const auto mtime = std::chrono::system_clock::from_time_t(_st.st_mtime);
  const auto tag = entity_tag(_st);
  // Pages are checked again on every visit, so that new pages show at
  // once; the files they load are kept for an hour. Error answers are
  // never kept (the default of every answer).
  const auto type = content_type(_file);
  _response.set("Cache-Control",
                type.rfind("text/html", 0) == 0 ? "no-cache" : "max-age=3600");
  // Set before the conditions are tested, so that a 304 carries the tag and date as well.
  _response.set("ETag", tag);
  _response.set("Last-Modified", data::helpers::http_date(mtime));
  // If-None-Match takes precedence: when it is present but does not match, If-Modified-Since is
  // not looked at and the file is sent.
  if (const auto inm = _request.http().get("If-None-Match", ""); !inm.empty()) {
    if (tag_matches(inm, tag)) {
      _response.setStatus(HTTPResponse::HTTP_NOT_MODIFIED);
      _response.send();
      return;
    }
  } else if (const auto ims = _request.http().get("If-Modified-Since", "");
             !ims.empty()) {
    try {
      int tzd = 0;
      const auto since = Poco::DateTimeParser::parse(ims, tzd);
      // Compared in whole seconds, as the HTTP date has no fractions.
      if (_st.st_mtime <= static_cast<time_t>(since.timestamp().epochTime())) {
        _response.setStatus(HTTPResponse::HTTP_NOT_MODIFIED);
        _response.send();
        return;
      }
    } catch (const Poco::Exception&) {
      // An unreadable date is no condition: the file is sent.
    }
  }
  std::ifstream in(_file, std::ios::binary);
  if (!in) {
    not_found(_response);
    return;
  }
  const std::int64_t size = _st.st_size;
  std::int64_t first = 0;
  std::int64_t last = size - 1;
  _response.set("Accept-Ranges", "bytes");
  _response.setContentType(type);
  if (const auto range = _request.http().get("Range", ""); !range.empty()) {
    if (parse_range(range, size, &first, &last)) {
      _response.setStatus(HTTPResponse::HTTP_PARTIAL_CONTENT);
      _response.set("Content-Range", "bytes " + std::to_string(first) + "-" +
                                         std::to_string(last) + "/" +
                                         std::to_string(size));
    } else if (range.rfind("bytes=", 0) == 0 &&
               range.find(',') == std::string::npos) {
      _response.set("Content-Range", "bytes */" + std::to_string(size));
      _response.set("Cache-Control", "no-store");
      send_text(_response, HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE,
                "invalid range: failed to overlap\n");
      return;
    }
  }
  const std::int64_t length = size == 0 ? 0 : last - first + 1;
  _response.setContentLength64(length);
  auto& out = _response.send();
  // HEAD gets the same headers as GET, including the length, but no body.
  if (_request.http().getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD) return;
  in.seekg(first);
  char buf[65536];
  std::int64_t left = length;
  // Never reads beyond the range: 70000 bytes go out as 65536 and then 4464.
  while (left > 0 && in) {
    in.read(buf, static_cast<std::streamsize>(
                     std::min<std::int64_t>(left, sizeof(buf))));
    const auto n = in.gcount();
    if (n <= 0) break;
    out.write(buf, n);
    left -= n;
  }
}

void send_listing(HTTPServerResponse& _response, const std::string& _dir) {
  std::vector<std::string> names;
  try {
    for (Poco::DirectoryIterator it(_dir), end; it != end; ++it) {
      bool is_dir = false;
      try {
        is_dir = it->isDirectory();
      } catch (const Poco::Exception&) {
        is_dir = false;  // a dangling entry is listed as a file
      }
      names.push_back(it.name() + (is_dir ? "/" : ""));
    }
  } catch (const Poco::Exception&) {
    send_text(_response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
              "Error reading directory\n");
    return;
  }
  // The directory iterator promises no order; sorting by bytes keeps the page stable, with
  // capitals before small letters.
  std::sort(names.begin(), names.end());
  std::string page = "<pre>\n";
  for (const auto& n : names) {
    std::string href;
    // '?' and '#' would otherwise start a query or fragment: "a?b" becomes "a%3Fb". URL encoding
    // comes first, then HTML escaping for the attribute.
    Poco::URI::encode(n, "?#", href);
    page +=
        "<a href=\"" + html_escape(href) + "\">" + html_escape(n) + "</a>\n";
  }
  page += "</pre>\n";
  send_text(_response, HTTPResponse::HTTP_OK, page, "text/html; charset=utf-8");
}

}  // namespace

// Maps the request path to something under root_ and decides by its kind: folders give their index
// page or a listing, regular files are sent, and paths in another form are redirected first, so
// that each page has one address.
void CachedFileServer::serve_file(AuthenticatedRequest& _request,
                                  HTTPServerResponse& _response) const {
  std::string suffix;
  try {
    suffix =
        get_suffix(_request, projects_.config_->monitor_.get_proxy_url(), "/");
  } catch (const std::exception&) {
    return;
  }
  const auto& path = _request.path();
  // The entry page is served as the folder, not under its own name.
  constexpr const char* index = "/index.html";
  // Dropping 10 of the 11 characters keeps the slash: "/a/index.html" leads to "/a/". This happens
  // before the file is looked up.
  if (path.size() >= 11 && path.compare(path.size() - 11, 11, index) == 0) {
    local_redirect(_response, path.substr(0, path.size() - 10));
    return;
  }
  // Paths are clean, so the file lies inside the served folder.
  auto file = join_path_elements({root_, suffix});
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    not_found(_response);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    // Relative links need the final slash: "main.css" resolves to "/docs/main.css" from "/docs/"
    // but to "/main.css" from "/docs". The listing's links depend on this too.
    if (path.back() != '/') {
      local_redirect(_response, path + "/");
      return;
    }
    const auto index_file = file + "/index.html";
    struct stat ist {};
    if (::stat(index_file.c_str(), &ist) == 0 && S_ISREG(ist.st_mode)) {
      send_file(_request, _response, index_file, ist);
      return;
    }
    send_listing(_response, file);
    return;
  }
  if (path.back() == '/') {
    local_redirect(_response, path.substr(0, path.size() - 1));
    return;
  }
  // Pipes, sockets and devices have no fixed content to send, and opening a pipe could block until
  // something writes to it.
  if (!S_ISREG(st.st_mode)) {
    not_found(_response);
    return;
  }
  send_file(_request, _response, file, st);
}

}  // namespace monitor::views
