// Turns failed ODBC calls into errors that carry the driver's diagnostics.

#include "database/ODBCHandles.hpp"

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "database/Loading.hpp"

namespace database {

// Wraps the ODBC environment, connection and statement handles in objects that free them, and
// turns failed calls into exceptions. check decides whether a return code is a failure, and
// throw_error gathers the driver's diagnostic records into one message with the secret masked. A
// connection is allocated from an environment and a statement from a connection, so they must be
// released in the reverse order. Constructors that fail after allocating free the handle
// themselves, because C++ runs no destructor for an object whose constructor throws.
std::string ODBCError::interpret_return_code(const SQLRETURN _code) {
  switch (_code) {
    case SQL_SUCCESS:
      return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO:
      return "SQL_SUCCESS_WITH_INFO";
    case SQL_STILL_EXECUTING:
      return "SQL_STILL_EXECUTING";
    case SQL_NEED_DATA:
      return "SQL_NEED_DATA";
    case SQL_NO_DATA:
      return "SQL_NO_DATA";
    case SQL_ERROR:
      return "SQL_ERROR";
    case SQL_INVALID_HANDLE:
      return "SQL_INVALID_HANDLE";
    default:
      return "unknown return code";
  }
}

bool ODBCError::has_state(SQLHANDLE _handle, SQLSMALLINT _handle_type,
                          const char* _state) {
  // Diagnostic records are numbered from 1, and the loop ends at the first number the driver has
  // no record for. A message longer than the buffer gives SQL_SUCCESS_WITH_INFO, which still
  // counts as a record, since only the five-character state is compared.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR msg[256] = {};
    SQLSMALLINT len = 0;
    const auto rc = SQLGetDiagRec(_handle_type, _handle, i, state, &native, msg,
                                  sizeof(msg), &len);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      return false;
    }
    if (std::strncmp(reinterpret_cast<const char*>(state), _state, 5) == 0) {
      return true;
    }
  }
}

void ODBCError::check(const SQLRETURN _code, const std::string& _call,
                      SQLHANDLE _handle, SQLSMALLINT _handle_type,
                      const std::string& _secret) {
  if (_code == SQL_SUCCESS) {
    return;
  }
  if (_code == SQL_SUCCESS_WITH_INFO) {
    // State 01004 means that data was cut to fit a buffer. It is treated as a failure so that
    // shortened values do not pass unnoticed; other warnings are accepted.
    if (!has_state(_handle, _handle_type, "01004")) {
      return;
    }
  }
  // SQL_NO_DATA also ends up here, so callers that expect it must test for it before calling
  // check.
  throw_error(_code, _call, _handle, _handle_type, _secret);
}

void ODBCError::throw_error(const SQLRETURN _code, const std::string& _call,
                            SQLHANDLE _handle, SQLSMALLINT _handle_type,
                            const std::string& _secret) {
  std::string msg =
      "The ODBC driver reported the following error when trying to call " +
      _call + ": Return code " + std::to_string(_code) + " (" +
      interpret_return_code(_code) + "). ";
  // Without a handle there are no records to ask for, and the message ends after the return code.
  // Otherwise each record adds a part such as "1:1146 [42S02] text; ", made of its number, the
  // native code, the state and the text.
  for (SQLSMALLINT i = 1; _handle != SQL_NULL_HANDLE; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::vector<SQLCHAR> text(1024);
    SQLSMALLINT len = 0;
    const auto rc =
        SQLGetDiagRec(_handle_type, _handle, i, state, &native, text.data(),
                      static_cast<SQLSMALLINT>(text.size()), &len);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      break;
    }
    msg += std::to_string(i) + ":" + std::to_string(native) + " [" +
           reinterpret_cast<const char*>(state) + "] " +
           reinterpret_cast<const char*>(text.data()) + "; ";
  }
  // Masking comes last so that it also covers whatever the driver put in its own texts.
  throw std::runtime_error(Loading::scrub(msg, _secret));
}

ODBCEnv::ODBCEnv() {
  auto rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle_);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    ODBCError::throw_error(rc, "SQLAllocHandle(SQL_HANDLE_ENV)", handle_,
                           SQL_HANDLE_ENV);
  }
  // The version must be set before a connection handle can be allocated from this environment.
  rc = SQLSetEnvAttr(handle_, SQL_ATTR_ODBC_VERSION,
                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    try {
      ODBCError::throw_error(rc, "SQLSetEnvAttr(SQL_HANDLE_ENV)", handle_,
                             SQL_HANDLE_ENV);
    } catch (...) {
      SQLFreeHandle(SQL_HANDLE_ENV, handle_);
      throw;
    }
  }
}

ODBCEnv::~ODBCEnv() {
  if (handle_ != SQL_NULL_HENV) {
    SQLFreeHandle(SQL_HANDLE_ENV, handle_);
  }
}

ODBCConn::ODBCConn(const ODBCEnv& env, const std::string& dsn,
                   const std::string& user, const std::string& password,
                   const bool autocommit_off) {
  auto rc = SQLAllocHandle(SQL_HANDLE_DBC, env.handle(), &handle_);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    ODBCError::throw_error(rc, "SQLAllocHandle(SQL_HANDLE_DBC)", env.handle(),
                           SQL_HANDLE_ENV);
  }
  try {
    // The login timeout, in seconds, has to be set before SQLConnect to have an effect on it.
    rc = SQLSetConnectAttr(handle_, SQL_LOGIN_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(5), 0);
    ODBCError::check(rc, "SQLSetConnectAttr(SQL_LOGIN_TIMEOUT)", handle_,
                     SQL_HANDLE_DBC);
    if (autocommit_off) {
      rc = SQLSetConnectAttr(handle_, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                             0);
      ODBCError::check(rc, "SQLSetConnectAttr(SQL_ATTR_AUTOCOMMIT)", handle_,
                       SQL_HANDLE_DBC);
    }
    // SQLConnect takes pointers to non-const characters, so it gets copies; the lengths passed do
    // not count the added zero.
    std::vector<SQLCHAR> d(dsn.begin(), dsn.end());
    std::vector<SQLCHAR> u(user.begin(), user.end());
    std::vector<SQLCHAR> p(password.begin(), password.end());
    d.push_back(0);
    u.push_back(0);
    p.push_back(0);
    rc = SQLConnect(handle_, d.data(), static_cast<SQLSMALLINT>(dsn.size()),
                    u.data(), static_cast<SQLSMALLINT>(user.size()), p.data(),
                    static_cast<SQLSMALLINT>(password.size()));
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      // The data source name stands in for the call in this message. The password is passed along
      // because a driver may repeat connection settings in its error text.
      ODBCError::throw_error(rc, dsn, handle_, SQL_HANDLE_DBC, password);
    }
    connected_ = true;
  } catch (...) {
    SQLFreeHandle(SQL_HANDLE_DBC, handle_);
    throw;
  }
}

ODBCConn::~ODBCConn() {
  // A connection has to be closed before its handle can be freed.
  if (connected_) {
    SQLDisconnect(handle_);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, handle_);
}

ODBCStmt::ODBCStmt(const ODBCConn& conn, const std::string& sql) {
  auto rc = SQLAllocHandle(SQL_HANDLE_STMT, conn.handle(), &handle_);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    ODBCError::throw_error(rc, "SQLAllocHandle(SQL_HANDLE_STMT)", conn.handle(),
                           SQL_HANDLE_DBC);
  }
  // With an empty text only the handle is allocated, for callers that make their own calls on it
  // through handle(), such as SQLPrepare.
  if (sql.empty()) {
    return;
  }
  std::vector<SQLCHAR> text(sql.begin(), sql.end());
  text.push_back(0);
  rc = SQLExecDirect(handle_, text.data(), SQL_NTS);
  // A statement that changes no row answers SQL_NO_DATA.
  if (rc == SQL_NO_DATA) {
    return;
  }
  try {
    ODBCError::check(rc, "SQLExecDirect()", handle_, SQL_HANDLE_STMT);
  } catch (...) {
    // The diagnostics belong to this handle, so it is freed only after check has read them into
    // the exception.
    SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    throw;
  }
}

ODBCStmt::~ODBCStmt() {
  if (handle_ != SQL_NULL_HSTMT) {
    SQLFreeHandle(SQL_HANDLE_STMT, handle_);
  }
}

}  // namespace database
