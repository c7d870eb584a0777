// The connector library's SAP HANA calls and the settings every call takes
// first.

#include "extconn/SapHana.hpp"

#include <cstdlib>
#include <stdexcept>

#include "extconn/extconn.h"

namespace extconn {
namespace {

/// The texts of the settings as zero-terminated copies, in call order.
struct Args {
  // Passes each SAP HANA call on to the connector library's C functions and turns the outcome into
  // owned values or exceptions. Args holds zero-terminated copies of the settings, and each method
  // keeps it in a local variable so that the pointers stay valid until the library returns. The
  // methods then check the failure flag, throw through Helpers::throw_error, and otherwise release
  // the error text and take over the results. select_stmt stands apart: it needs no settings and
  // signals failure by a null pointer.
  explicit Args(const HanaSettings& s)
      : texts(Helpers::to_vec({s.user, s.password, s.host, s.default_schema})),
        port(s.port),
        ping_interval(s.ping_interval) {}
  // The indexes here and below follow the order of the list in the constructor; change both
  // together. The pointers are valid only as long as texts holds the copies.
  const char* user() const { return texts->at(0).get(); }
  const char* password() const { return texts->at(1).get(); }
  const char* host() const { return texts->at(2).get(); }
  const char* schema() const { return texts->at(3).get(); }
  Cells texts;
  std::int64_t port;
  std::int64_t ping_interval;
};

// Shared by colnames and coltypes. The failure flag is checked before the names are touched, and a
// negative count is read as zero.
Cells take_names(const ExtConnNames& res) {
  if (res.failure != 0) {
    Helpers::throw_error(res.error);
  }
  std::free(res.error);
  return Helpers::take(
      res.names, static_cast<std::uint64_t>(res.count < 0 ? 0 : res.count));
}

}  // namespace

void SapHana::exec(const HanaSettings& settings, const std::string& sql) {
  const Args a(settings);
  const auto text = Helpers::to_vec({sql});
  const auto res =
      ExtConnHanaExec(a.user(), a.password(), a.host(), a.port, a.schema(),
                      a.ping_interval, text->at(0).get());
  if (res.failure != 0) {
    Helpers::throw_error(res.error);
  }
  std::free(res.error);
}

// The cells pass straight through: this method neither copies nor frees them, and the array must
// hold rows * columns pointers.
void SapHana::load(const HanaSettings& settings, const std::string& table,
                   const std::uint64_t rows, const std::uint64_t columns,
                   char** cells) {
  const Args a(settings);
  const auto name = Helpers::to_vec({table});
  const auto res =
      ExtConnHanaLoad(a.user(), a.password(), a.host(), a.port, a.schema(),
                      a.ping_interval, cells, static_cast<std::int64_t>(rows),
                      static_cast<std::int64_t>(columns), name->at(0).get());
  if (res.failure != 0) {
    Helpers::throw_error(res.error);
  }
  std::free(res.error);
}

std::tuple<Cells, std::uint64_t, std::uint64_t> SapHana::query(
    const HanaSettings& settings, const std::string& sql) {
  const Args a(settings);
  const auto text = Helpers::to_vec({sql});
  const auto res =
      ExtConnHanaQuery(a.user(), a.password(), a.host(), a.port, a.schema(),
                       a.ping_interval, text->at(0).get());
  if (res.failure != 0) {
    Helpers::throw_error(res.error);
  }
  std::free(res.error);
  // Clamped before the conversion to unsigned, where -1 would become an enormous count. Counts of
  // 3 and 4 make take adopt 12 cells.
  const auto n1 = static_cast<std::uint64_t>(res.count1 < 0 ? 0 : res.count1);
  const auto n2 = static_cast<std::uint64_t>(res.count2 < 0 ? 0 : res.count2);
  return {Helpers::take(res.cells, n1 * n2), n1, n2};
}

// The statement's copy is a named local so that it lives through the call.
Cells SapHana::colnames(const HanaSettings& settings, const std::string& sql) {
  const Args a(settings);
  const auto text = Helpers::to_vec({sql});
  return take_names(ExtConnHanaColnames(a.user(), a.password(), a.host(),
                                        a.port, a.schema(), a.ping_interval,
                                        text->at(0).get()));
}

Cells SapHana::coltypes(const HanaSettings& settings,
                        const std::string& table) {
  const Args a(settings);
  const auto text = Helpers::to_vec({table});
  return take_names(ExtConnHanaColtypes(a.user(), a.password(), a.host(),
                                        a.port, a.schema(), a.ping_interval,
                                        text->at(0).get()));
}

std::string SapHana::select_stmt(const std::string& table) {
  const auto text = Helpers::to_vec({table});
  char* stmt = ExtConnHanaSelectStmt(text->at(0).get());
  if (!stmt) {
    throw std::runtime_error("The connector library gave no statement for '" +
                             table + "'.");
  }
  // Copied into a std::string first, because the library's buffer is released on the next line.
  std::string out = stmt;
  std::free(stmt);
  return out;
}

}  // namespace extconn
