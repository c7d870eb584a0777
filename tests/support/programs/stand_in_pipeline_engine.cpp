// A stand-in for kelto-engine that answers the pipeline commands of the
// monitor's engine client as the engine does, checks nothing itself and
// writes every command it receives, one line each as "<connection> <JSON>",
// to stand_in_pipeline_engine.log in its working directory, so that the
// tests can check the records on the wire.
//   list_pipelines        the registered names ("Success!" then {"names"})
//   Pipeline              registers the definition under its name_
//   Pipeline.fit          registers the definition it brings ("pipeline_")
//                         under its name_; "Found!", a progress line,
//                         "Trained pipeline."
//   Pipeline.transform    "Found!", then on the same connection uploads
//                         (DataFrame.from_json / from_query) and the
//                         transform record: scores, nothing or a matrix
//   Pipeline.to_sql       "Found!" and a line of SQL
//   Pipeline.refresh      {"obj": the registered definition}
//   Pipeline.load         registers "on_disk" pipelines it was told of
//   DataFrame.refresh     {"numerical":["feature_1","feature_2"]}
// KELTO_STAND_IN_BAD_SCORES makes the scores' keys lack their "_".
// KELTO_STAND_IN_ON_DISK names (comma-separated) pipelines that exist only
// on disk and can be loaded.

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/Framing.hpp"

namespace {

std::atomic<bool> g_stop{false};

void on_sigint(int) { g_stop.store(true); }

std::string flag(const std::vector<std::string>& args,
                 const std::string& name) {
  const std::string prefix = "-" + name + "=";
  std::string value;
  for (const auto& a : args) {
    if (a.rfind(prefix, 0) == 0) value = a.substr(prefix.size());
  }
  return value;
}

void send_i32(Poco::Net::StreamSocket& s, std::int32_t v) {
  const std::uint32_t u = static_cast<std::uint32_t>(v);
  const unsigned char b[4] = {
      static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
      static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  s.sendBytes(b, 4);
}

void send_f64(Poco::Net::StreamSocket& s, double d) {
  std::uint64_t u = 0;
  std::memcpy(&u, &d, 8);
  unsigned char b[8];
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<unsigned char>(u >> (56 - 8 * i));
  s.sendBytes(b, 8);
}

struct State {
  int connection = 0;
  std::map<std::string, std::string> pipelines;  // name -> definition
  std::vector<std::string> on_disk;
};

Poco::JSON::Object::Ptr parse(const std::string& text) {
  Poco::JSON::Parser parser;
  return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

std::string recv_logged(Poco::Net::StreamSocket& conn, const State& state) {
  const auto text = kelto::test::recv_string(conn);
  std::ofstream log("stand_in_pipeline_engine.log", std::ios::app);
  log << state.connection << " " << text << "\n";
  return text;
}

void transform(Poco::Net::StreamSocket& conn, State& state) {
  kelto::test::send_string(conn, "Found!");
  while (true) {
    const auto obj = parse(recv_logged(conn, state));
    const auto type = obj->optValue<std::string>("type_", "");
    if (type == "DataFrame.from_json") {
      recv_logged(conn, state);
      kelto::test::send_string(conn, "Success!");
      continue;
    }
    if (type == "DataFrame.from_query") {
      kelto::test::send_string(conn, "Success!");
      continue;
    }
    kelto::test::send_string(conn, "log: transforming");
    kelto::test::send_string(conn, "Success!");
    if (obj->optValue<bool>("score_", false)) {
      kelto::test::send_string(conn, "Success!");
      kelto::test::send_string(
          conn, std::getenv("KELTO_STAND_IN_BAD_SCORES") != nullptr
                    ? R"({"rmse":[0.5]})"
                    : R"({"rmse_":[0.5],"mae_":[0.2],"rsquared_":[0.9]})");
    } else if (obj->optValue<std::string>("df_name_", "").empty() &&
               obj->optValue<std::string>("table_name_", "").empty()) {
      send_i32(conn, 2);
      send_i32(conn, 1);
      send_f64(conn, 1.5);
      send_f64(conn, -2.0);
    }
    return;
  }
}

void serve(Poco::Net::StreamSocket& conn, State& state) {
  const auto text = recv_logged(conn, state);
  const auto obj = parse(text);
  const auto type = obj->optValue<std::string>("type_", "");
  const auto name = obj->optValue<std::string>("name_", "");
  if (type == "is_alive") return;
  if (type == "list_pipelines") {
    std::string names;
    for (const auto& [n, def] : state.pipelines) {
      names += (names.empty() ? "\"" : ",\"") + n + "\"";
    }
    kelto::test::send_string(conn, "Success!");
    kelto::test::send_string(conn, "{\"names\":[" + names + "]}");
  } else if (type == "Pipeline") {
    state.pipelines[name] = text;
    kelto::test::send_string(conn, "Success!");
  } else if (type == "Pipeline.fit") {
    // The definition a fit brings is filed under the fit's name.
    if (const auto definition = obj->getObject("pipeline_")) {
      Poco::JSON::Object filed(*definition);
      filed.set("name_", name);
      filed.set("type_", std::string("Pipeline"));
      std::ostringstream out;
      filed.stringify(out);
      state.pipelines[name] = out.str();
    }
    kelto::test::send_string(conn, "Found!");
    kelto::test::send_string(conn, "log: fitting");
    kelto::test::send_string(conn, "Trained pipeline.");
  } else if (type == "Pipeline.transform") {
    transform(conn, state);
  } else if (type == "Pipeline.to_sql") {
    kelto::test::send_string(conn, "Found!");
    kelto::test::send_string(conn, "SELECT 1;");
  } else if (type == "Pipeline.refresh") {
    const auto it = state.pipelines.find(name);
    kelto::test::send_string(
        conn, it == state.pipelines.end()
                  ? "Pipeline '" + name + "' not found!"
                  : "{\"obj\":" + it->second + ",\"scores\":{}}");
  } else if (type == "Pipeline.load") {
    bool found = false;
    for (const auto& n : state.on_disk) found = found || n == name;
    if (found) {
      state.pipelines[name] =
          R"({"data_model_":{"name_":"POP"},"name_":")" + name +
          R"(","type_":"Pipeline","share_selected_features_":0.5,"feature_learners_":[{"type_":"KiteSpan","num_features_":10}]})";
    }
    kelto::test::send_string(conn, found ? "Success!" : "No such pipeline.");
  } else if (type == "Pipeline.delete") {
    state.pipelines.erase(name);
    kelto::test::send_string(conn, "Success!");
  } else if (type == "Pipeline.save" || type == "Pipeline.deploy") {
    kelto::test::send_string(conn, state.pipelines.count(name) != 0
                                       ? "Success!"
                                       : "Pipeline '" + name + "' not found!");
  } else if (type == "DataFrame.refresh") {
    kelto::test::send_string(conn,
                             R"({"numerical":["feature_1","feature_2"]})");
  } else {
    kelto::test::send_string(conn, "Unknown command: '" + type + "'");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::signal(SIGINT, on_sigint);
  State state;
  if (const char* disk = std::getenv("KELTO_STAND_IN_ON_DISK")) {
    std::stringstream in(disk);
    std::string n;
    while (std::getline(in, n, ',')) state.on_disk.push_back(n);
  }
  const int port = std::atoi(flag(args, "engine-port").c_str());
  Poco::Net::ServerSocket server;
  server.bind(
      Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
      true);
  server.listen(64);
  const Poco::Timespan tick(0, 100 * 1000);
  while (!g_stop.load()) {
    if (!server.poll(tick, Poco::Net::Socket::SELECT_READ)) continue;
    try {
      Poco::Net::StreamSocket conn = server.acceptConnection();
      conn.setReceiveTimeout(Poco::Timespan(10, 0));
      ++state.connection;
      serve(conn, state);
      conn.close();
    } catch (...) {
      // A client that left early gets no answer; serve the next one.
    }
  }
  return 0;
}
