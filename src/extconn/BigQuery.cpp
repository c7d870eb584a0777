// The connector library's BigQuery calls with owned results.

#include "extconn/BigQuery.hpp"

#include <cstdlib>
#include <mutex>

#include "extconn/extconn.h"

namespace extconn {
namespace {

// A function-local static is built on first use, by one thread even when several arrive together,
// so there is no dependence on the order of static initialisation.
std::mutex& library_mutex() {
  static std::mutex m;
  return m;
}

// On success the error pointer is released as well; free() accepts null, so no test is needed. A
// negative count is taken as zero, because the conversion to unsigned would turn -1 into
// 18446744073709551615.
Cells take_names(const ExtConnNames& res) {
  if (res.failure != 0) {
    Helpers::throw_error(res.error);
  }
  std::free(res.error);
  return Helpers::take(
      res.names, static_cast<std::uint64_t>(res.count < 0 ? 0 : res.count));
}

void check(const ExtConnStatus& res) {
  if (res.failure != 0) {
    Helpers::throw_error(res.error);
  }
  std::free(res.error);
}

}  // namespace

// The arguments are copied before the lock is taken and live until after it is released, so the
// raw pointers stay valid for the whole call. The lock must cover both the credentials call and
// the request; a slow statement therefore holds up the other wrappers.
void BigQuery::exec(const std::string& credentials, const std::string& project,
                    const std::string& sql) {
  const auto args = Helpers::to_vec({credentials, project, sql});
  std::lock_guard<std::mutex> guard(library_mutex());
  ExtConnBigQuerySetGoogleApplicationCredentials(args->at(0).get());
  check(ExtConnBigQueryExec(args->at(1).get(), args->at(2).get()));
}

// The cell pointers go to the library as they are, without a copy, so the caller must keep them
// alive until this returns.
void BigQuery::load(const std::string& credentials, const std::string& project,
                    const std::string& dataset, const std::string& table,
                    char** cells, const std::uint64_t lines,
                    const std::uint64_t fields) {
  const auto args = Helpers::to_vec({credentials, project, dataset, table});
  std::lock_guard<std::mutex> guard(library_mutex());
  ExtConnBigQuerySetGoogleApplicationCredentials(args->at(0).get());
  check(ExtConnBigQueryLoad(args->at(1).get(), args->at(2).get(),
                            args->at(3).get(), cells, lines, fields));
}

std::tuple<Cells, std::uint64_t, std::uint64_t> BigQuery::query(
    const std::string& credentials, const std::string& project,
    const std::string& sql) {
  const auto args = Helpers::to_vec({credentials, project, sql});
  std::lock_guard<std::mutex> guard(library_mutex());
  ExtConnBigQuerySetGoogleApplicationCredentials(args->at(0).get());
  const auto res = ExtConnBigQueryQuery(args->at(1).get(), args->at(2).get());
  if (res.failure != 0) {
    Helpers::throw_error(res.error);
  }
  std::free(res.error);
  const auto n1 = static_cast<std::uint64_t>(res.count1 < 0 ? 0 : res.count1);
  const auto n2 = static_cast<std::uint64_t>(res.count2 < 0 ? 0 : res.count2);
  // The library reports columns in count1 and rows in count2, so the tuple is cells, rows,
  // columns. For 3 columns and 2 rows it holds 6 cells, then 2, then 3.
  return {Helpers::take(res.cells, n1 * n2), n2, n1};
}

Cells BigQuery::colnames(const std::string& credentials,
                         const std::string& project, const std::string& sql) {
  const auto args = Helpers::to_vec({credentials, project, sql});
  std::lock_guard<std::mutex> guard(library_mutex());
  ExtConnBigQuerySetGoogleApplicationCredentials(args->at(0).get());
  return take_names(
      ExtConnBigQueryColnames(args->at(1).get(), args->at(2).get()));
}

// Sends the same query as colnames() but keeps the type names, which stand in the same order as
// the names.
Cells BigQuery::coltypes(const std::string& credentials,
                         const std::string& project, const std::string& sql) {
  const auto args = Helpers::to_vec({credentials, project, sql});
  std::lock_guard<std::mutex> guard(library_mutex());
  ExtConnBigQuerySetGoogleApplicationCredentials(args->at(0).get());
  return take_names(
      ExtConnBigQueryColtypes(args->at(1).get(), args->at(2).get()));
}

}  // namespace extconn
