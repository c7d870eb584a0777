#ifndef EXTCONN_BIGQUERY_HPP_
#define EXTCONN_BIGQUERY_HPP_

// The connector library's BigQuery calls with owned results.

#include <cstdint>
#include <string>
#include <tuple>

#include "extconn/S3.hpp"

namespace extconn {

/// The connector library's BigQuery calls with owned results. The
/// credentials path is one setting of the whole library: each wrapper sets it
/// and makes its call under one lock, so that connections with different
/// service accounts never use each other's. A failure of the library is
/// thrown with its message.
struct BigQuery {
  static void exec(const std::string& credentials, const std::string& project,
                   const std::string& sql);

  /// Appends lines x fields cells (row-major, null for NULL) to the table.
  static void load(const std::string& credentials, const std::string& project,
                   const std::string& dataset, const std::string& table,
                   char** cells, std::uint64_t lines, std::uint64_t fields);

  /// The result's cells and the two counts whose product is their number.
  static std::tuple<Cells, std::uint64_t, std::uint64_t> query(
      const std::string& credentials, const std::string& project,
      const std::string& sql);

  /// The query's column names.
  static Cells colnames(const std::string& credentials,
                        const std::string& project, const std::string& sql);

  /// The query's column type names ("double_precision", "integer",
  /// "string").
  static Cells coltypes(const std::string& credentials,
                        const std::string& project, const std::string& sql);
};

}  // namespace extconn

#endif  // EXTCONN_BIGQUERY_HPP_
