#ifndef DATABASE_ODBCHANDLES_HPP_
#define DATABASE_ODBCHANDLES_HPP_

// Turns failed ODBC calls into errors that carry the driver's diagnostics.

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace database {

/// Turns failed ODBC calls into errors that carry the driver's diagnostics.
struct ODBCError {
  /// "SQL_SUCCESS", "SQL_ERROR", ... for a return code.
  static std::string interpret_return_code(SQLRETURN _code);

  /// Throws unless the call succeeded. A success with the diagnostic state
  /// 01004 (data truncated) is a failure too: no value is ever cut short
  /// silently. Any occurrence of _secret in the driver's messages is masked.
  static void check(SQLRETURN _code, const std::string& _call,
                    SQLHANDLE _handle, SQLSMALLINT _handle_type,
                    const std::string& _secret = "");

  /// Whether the handle's diagnostics hold the state (such as "01004").
  static bool has_state(SQLHANDLE _handle, SQLSMALLINT _handle_type,
                        const char* _state);

  [[noreturn]] static void throw_error(SQLRETURN _code,
                                       const std::string& _call,
                                       SQLHANDLE _handle,
                                       SQLSMALLINT _handle_type,
                                       const std::string& _secret = "");
};

/// One ODBC environment (ODBC 3 behaviour), shared by a connector's
/// connections.
class ODBCEnv {
 public:
  ODBCEnv();
  ~ODBCEnv();
  ODBCEnv(const ODBCEnv&) = delete;
  ODBCEnv& operator=(const ODBCEnv&) = delete;
  SQLHENV handle() const { return handle_; }

 private:
  SQLHENV handle_ = SQL_NULL_HENV;
};

/// One connection to a data source; disconnected and freed on destruction.
class ODBCConn {
 public:
  ODBCConn(const ODBCEnv& env, const std::string& dsn, const std::string& user,
           const std::string& password, bool autocommit_off);
  ~ODBCConn();
  ODBCConn(const ODBCConn&) = delete;
  ODBCConn& operator=(const ODBCConn&) = delete;
  SQLHDBC handle() const { return handle_; }

 private:
  bool connected_ = false;
  SQLHDBC handle_ = SQL_NULL_HDBC;
};

/// One statement on a connection, run at once when the text is not empty.
class ODBCStmt {
 public:
  ODBCStmt(const ODBCConn& conn, const std::string& sql);
  ~ODBCStmt();
  ODBCStmt(const ODBCStmt&) = delete;
  ODBCStmt& operator=(const ODBCStmt&) = delete;
  SQLHSTMT handle() const { return handle_; }

 private:
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

}  // namespace database

#endif  // DATABASE_ODBCHANDLES_HPP_
