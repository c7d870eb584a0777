#ifndef TESTS_ENGINE_HANDLERS_DATABASE_TEST_SUPPORT_HPP_
#define TESTS_ENGINE_HANDLERS_DATABASE_TEST_SUPPORT_HPP_

// What the database handler tests share: database commands sent to a real
// engine and their answers.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>
#include <vector>

#include "support/EngineClient.hpp"
#include "support/EngineProcess.hpp"
#include "support/Framing.hpp"
#include "support/TextChecks.hpp"

namespace kelto::test::db {

using kelto::test::parse_object;

/// A JSON array of texts.
inline Poco::JSON::Array::Ptr texts(const std::vector<std::string>& values) {
  Poco::JSON::Array::Ptr arr = new Poco::JSON::Array();
  for (const auto& v : values) {
    arr->add(v);
  }
  return arr;
}

/// Sends one command, then the given strings; returns the replies: the
/// first one and, when it is "Success!", `more` further strings.
inline std::vector<std::string> call(int port, const std::string& type,
                                     const std::string& name,
                                     Poco::JSON::Object::Ptr extra = nullptr,
                                     const std::vector<std::string>& send = {},
                                     int more = 0) {
  Connection conn(port);
  conn.send_command(*make_cmd(type, name, extra));
  for (const auto& s : send) {
    conn.send_string(s);
  }
  std::vector<std::string> replies = {conn.recv_reply()};
  if (replies[0] == "Success!") {
    for (int i = 0; i < more; ++i) {
      replies.push_back(conn.recv_reply());
    }
  }
  return replies;
}

/// The single reply of a command that answers "Success!" or an error.
inline std::string status(int port, const std::string& type,
                          const std::string& name,
                          Poco::JSON::Object::Ptr extra = nullptr,
                          const std::vector<std::string>& send = {}) {
  return call(port, type, name, extra, send).at(0);
}

/// The second reply of a command that answers "Success!" and a text; the
/// error text when it fails.
inline std::string answer(int port, const std::string& type,
                          const std::string& name,
                          Poco::JSON::Object::Ptr extra = nullptr,
                          const std::vector<std::string>& send = {}) {
  const auto r = call(port, type, name, extra, send, 1);
  return r.size() > 1 ? r[1] : r[0];
}

inline Poco::JSON::Object::Ptr obj() { return new Poco::JSON::Object(); }

inline Poco::JSON::Object::Ptr with(
    std::initializer_list<std::pair<std::string, Poco::Dynamic::Var>> fields) {
  Poco::JSON::Object::Ptr o = new Poco::JSON::Object();
  for (const auto& [k, v] : fields) {
    o->set(k, v);
  }
  return o;
}

inline std::string execute(int port, const std::string& conn,
                           const std::string& script) {
  return status(port, "Database.execute", conn, nullptr, {script});
}

/// Database.get as rows of texts, in the order of `cols`.
inline std::vector<std::vector<std::string>> get_rows(
    int port, const std::string& conn, const std::string& query,
    const std::vector<std::string>& cols) {
  const auto text = answer(port, "Database.get", conn, nullptr, {query});
  const auto o = parse_object(text);
  std::vector<std::vector<std::string>> rows;
  for (size_t j = 0; j < cols.size(); ++j) {
    const auto arr = o->getArray(cols[j]);
    if (!arr) {
      throw std::runtime_error("No column " + cols[j] + " in " + text);
    }
    rows.resize(arr->size(), std::vector<std::string>(cols.size()));
    for (size_t i = 0; i < arr->size(); ++i) {
      rows[i][j] = arr->getElement<std::string>(static_cast<unsigned>(i));
    }
  }
  return rows;
}

}  // namespace kelto::test::db

#endif  // TESTS_ENGINE_HANDLERS_DATABASE_TEST_SUPPORT_HPP_
