#ifndef EXTCONN_BIGQUERYCLIENT_HPP_
#define EXTCONN_BIGQUERYCLIENT_HPP_

// A client of BigQuery's REST interface (version 2): queries with their result
// pages, statements, and load jobs of CSV data.

#include <optional>
#include <string>
#include <vector>

namespace extconn {

/// A client of BigQuery's REST interface (version 2): queries with their
/// result pages, statements, and load jobs of CSV data. Requests carry an
/// access token of the service account whose file was set last. The base
/// address is https://bigquery.googleapis.com, or the one in the environment
/// variable KELTO_BIGQUERY_ENDPOINT.
class BigQueryClient {
 public:
  struct Result {
    std::vector<std::string> names;
    std::vector<std::string> types;
    /// Row-major; nothing for NULL.
    std::vector<std::optional<std::string>> cells;
    std::size_t nrows = 0;
  };

  /// The service-account file of later requests.
  static void set_credentials(const std::string& path);

  /// Runs the query to its end; with _rows, reads every page of its rows.
  static Result query(const std::string& project, const std::string& sql,
                      bool rows);

  /// Appends the lines (row-major cells, nullptr for NULL) to the table by
  /// a load job and waits for it.
  static void load(const std::string& project, const std::string& dataset,
                   const std::string& table, char** cells, std::size_t lines,
                   std::size_t fields);

  /// The three type names of the connector: "double_precision", "integer",
  /// "string".
  static std::string type_name(const std::string& bigquery_type);
};

}  // namespace extconn

#endif  // EXTCONN_BIGQUERYCLIENT_HPP_
