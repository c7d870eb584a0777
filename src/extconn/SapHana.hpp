#ifndef EXTCONN_SAPHANA_HPP_
#define EXTCONN_SAPHANA_HPP_

// The connector library's SAP HANA calls and the settings every call takes
// first.

#include <cstdint>
#include <string>
#include <tuple>

#include "extconn/S3.hpp"

namespace extconn {

/// The connection settings that every SAP HANA call of the connector
/// library takes first.
struct HanaSettings {
  std::string user;
  std::string password;
  std::string host;
  std::int64_t port = 0;
  std::string default_schema;
  std::int64_t ping_interval = 0;
};

/// The connector library's SAP HANA calls with owned results; a failure of
/// the library is thrown with its message.
struct SapHana {
  static void exec(const HanaSettings& settings, const std::string& sql);

  /// Appends rows x columns cells (row-major) to the table.
  static void load(const HanaSettings& settings, const std::string& table,
                   std::uint64_t rows, std::uint64_t columns, char** cells);

  /// The result's cells and the two counts whose product is their number.
  static std::tuple<Cells, std::uint64_t, std::uint64_t> query(
      const HanaSettings& settings, const std::string& sql);

  /// The column names of the statement's result.
  static Cells colnames(const HanaSettings& settings, const std::string& sql);

  /// One type name per column of the table.
  static Cells coltypes(const HanaSettings& settings, const std::string& table);

  /// A statement over all columns of the table.
  static std::string select_stmt(const std::string& table);
};

}  // namespace extconn

#endif  // EXTCONN_SAPHANA_HPP_
