#include "monitor/config/Config.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "monitor/api/commands/JSON.hpp"

namespace monitor::config {

namespace json = api::commands::json;

std::string MonitorConfig::GetProxyURL() const {
  if (!ProxyURL.empty() && ProxyURL.back() == '/') {
    return ProxyURL.substr(0, ProxyURL.size() - 1);
  }
  return ProxyURL;
}

std::string MonitorConfig::GetAllowedOrigin() const {
  return AllowRemoteIPs ? "*" : AllowedOrigin;
}

MonitorConfig MonitorConfig::from_json(const Poco::JSON::Object& obj) {
  MonitorConfig m;
  json::get(obj, "allowPushNotifications", &m.AllowPushNotifications);
  json::get(obj, "allowRemoteIPs", &m.AllowRemoteIPs);
  json::get(obj, "allowOrigin", &m.AllowedOrigin);
  json::get(obj, "launchBrowser", &m.LaunchBrowser);
  json::get(obj, "log", &m.Log);
  json::get(obj, "httpPort", &m.HTTPPort);
  json::get(obj, "httpsPort", &m.HTTPSPort);
  json::get(obj, "proxyUrl", &m.ProxyURL);
  json::get(obj, "noLogin", &m.NoLogin);
  json::get(obj, "tcpPort", &m.TCPPort);
  return m;
}

Config Config::from_json(const Poco::JSON::Object& obj) {
  Config c;
  json::get(obj, "inMemory", &c.InMemory);
  const auto* in_memory = json::find(obj, "inMemory");
  c.InMemoryGiven = in_memory != nullptr && !in_memory->isEmpty();
  json::get(obj, "monitor", &c.Monitor);
  json::get(obj, "projectDirectory", &c.ProjectDirectory);
  return c;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) {
    throw std::runtime_error("read " + path + ": " + std::strerror(errno));
  }
  return out.str();
}

namespace {

/// Reads the file or its fallback; returns the text and sets `fname`.
std::string read_with_fallback(const std::string& path,
                               const std::string& fallback,
                               std::string* fname) {
  try {
    auto text = ReadFile(path);
    *fname = path;
    return text;
  } catch (const std::exception&) {
    auto text = ReadFile(fallback);
    *fname = fallback;
    return text;
  }
}

/// Decodes the first JSON value of the text as an object; whatever follows
/// that value is ignored.
json::ObjectPtr decode_object(const std::string& text) {
  try {
    return json::parse_object(text);
  } catch (const std::exception&) {
    // The shortest prefix that ends with "}" and parses is the first value.
    for (auto pos = text.find('}'); pos != std::string::npos;
         pos = text.find('}', pos + 1)) {
      try {
        return json::parse_object(text.substr(0, pos + 1));
      } catch (const std::exception&) {
      }
    }
    throw;
  }
}

}  // namespace

void Config::GetFromFile(const std::string& path) {
  std::string fname;
  const auto text = read_with_fallback(path, "../config.json", &fname);
  auto parsed = from_json(*decode_object(text));
  parsed.Fname = fname;
  *this = std::move(parsed);
}

void Environment::GetFromFile(const std::string& path) {
  std::string fname;
  const auto text = read_with_fallback(path, "../environment.json", &fname);
  const auto obj = decode_object(text);
  Environment env;
  env.Fname = fname;
  if (const auto* m = json::find(*obj, "monitor"); m && !m->isEmpty()) {
    const auto mon = json::as_object(*m, "monitor");
    json::get(*mon, "eventURL", &env.Monitor.EventURL);
    json::get(*mon, "baseURL", &env.Monitor.BaseURL);
  }
  *this = std::move(env);
}

}  // namespace monitor::config
