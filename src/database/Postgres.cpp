// The connector to a PostgreSQL (or Greenplum) server through libpq.

#include "database/Postgres.hpp"

#include <Poco/JSON/Array.h>

#include <iostream>
#include <stdexcept>

#include "database/Loading.hpp"
#include "io/Lines.hpp"
#include "io/StatementMaker.hpp"

namespace database {
namespace {

std::string get_text(const Poco::JSON::Object& obj, const std::string& key) {
  if (!obj.has(key)) {
    throw std::runtime_error("Value named '" + key + "' not found!");
  }
  return obj.get(key).convert<std::string>();
}

std::string optional_text(const Poco::JSON::Object& obj,
                          const std::string& key) {
  if (!obj.has(key) || obj.get(key).isEmpty()) {
    return "";
  }
  return obj.get(key).convert<std::string>();
}

/// Sends what has been collected of the COPY data.
void put_copy_data(PGconn* conn, const std::string& data,
                   const std::uint64_t line) {
  if (data.empty()) {
    return;
  }
  if (PQputCopyData(conn, data.data(), static_cast<int>(data.size())) != 1) {
    throw std::runtime_error("Write error in line " + std::to_string(line) +
                             ".");
  }
}

/// Data sent per PQputCopyData call.
constexpr size_t kCopyBuffer = 1 << 20;

}  // namespace

Postgres::Postgres(const Poco::JSON::Object& description,
                   const std::string& password,
                   const std::vector<std::string>& time_formats)
    : Connector(time_formats), password_(password) {
  const auto add = [this](const std::string& keyword,
                          const std::string& value) {
    keywords_.push_back(keyword);
    values_.push_back(value);
    if (!connection_string_.empty()) {
      connection_string_ += " ";
    }
    connection_string_ += keyword + "=" + value;
  };
  if (const auto host = optional_text(description, "host_"); !host.empty()) {
    add("host", host);
  }
  if (const auto hostaddr = optional_text(description, "hostaddr_");
      !hostaddr.empty()) {
    add("hostaddr", hostaddr);
  }
  if (!description.has("port_")) {
    throw std::runtime_error("Value named 'port_' not found!");
  }
  add("port",
      std::to_string(description.get("port_").convert<unsigned long>()));
  add("dbname", get_text(description, "dbname_"));
  add("user", get_text(description, "user_"));
  // A connection that the server refuses is never registered.
  make_connection();
}

std::string Postgres::quote_table(const std::string& table) {
  return "\"" + io::StatementMaker::handle_schema(table, "\"", "\"") + "\"";
}

std::string Postgres::quote_column(const std::string& name) {
  return io::StatementMaker::quote(name, "\"", "\"");
}

transpilation::Datatype Postgres::interpret_typname(
    const std::string& typname) {
  if (typname == "float4" || typname == "float8" || typname == "_float4" ||
      typname == "_float8" || typname == "numeric" || typname == "_numeric") {
    return transpilation::Datatype::double_precision;
  }
  if (typname == "int8" || typname == "int2" || typname == "int4" ||
      typname == "_int2" || typname == "_int4") {
    return transpilation::Datatype::integer;
  }
  return transpilation::Datatype::string;
}

std::shared_ptr<PGconn> Postgres::make_connection() const {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (size_t i = 0; i < keywords_.size(); ++i) {
    keywords.push_back(keywords_[i].c_str());
    values.push_back(values_[i].c_str());
  }
  keywords.push_back("password");
  values.push_back(password_.c_str());
  // Texts travel as UTF-8 and time stamps as UTC, whatever the server's
  // defaults.
  keywords.push_back("client_encoding");
  values.push_back("UTF8");
  keywords.push_back("options");
  values.push_back("-c TimeZone=UTC -c DateStyle=ISO -c extra_float_digits=3");
  keywords.push_back("connect_timeout");
  values.push_back("10");
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  std::shared_ptr<PGconn> conn(
      PQconnectdbParams(keywords.data(), values.data(), 0), PQfinish);
  if (!conn) {
    throw std::runtime_error("Connection to postgres failed:out of memory");
  }
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error(
        Loading::scrub("Connection to postgres failed:" +
                           std::string(PQerrorMessage(conn.get())),
                       password_));
  }
  return conn;
}

PGResultPtr Postgres::exec(const std::string& sql, PGconn* conn) const {
  PGResultPtr res(PQexec(conn, sql.c_str()), PQclear);
  const auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* msg =
        res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn);
    throw std::runtime_error("Executing command in postgres failed: " +
                             std::string(msg ? msg : ""));
  }
  return res;
}

void Postgres::exec_and_commit(const std::string& sql) {
  const auto conn = make_connection();
  exec(sql, conn.get());
  if (PQtransactionStatus(conn.get()) == PQTRANS_INTRANS) {
    exec("COMMIT", conn.get());
  }
}

Poco::JSON::Object Postgres::describe() const {
  Poco::JSON::Object obj;
  obj.set("connection_string", connection_string_);
  obj.set("dialect", dialect());
  return obj;
}

void Postgres::drop_table(const std::string& table) {
  exec_and_commit("DROP TABLE " + quote_table(table) + ";");
}

void Postgres::execute(const std::string& sql) { exec_and_commit(sql); }

Poco::JSON::Object Postgres::get_content(const std::string& table,
                                         std::int32_t draw, std::int32_t start,
                                         std::int32_t length) {
  const auto nrows = get_nrows(table);
  const auto colnames = get_colnames(table);
  return Loading::make_page(
      draw, nrows, colnames.size(), start, length,
      [&](std::int32_t begin, std::int32_t end) -> std::shared_ptr<Iterator> {
        return std::make_shared<PostgresIterator>(
            make_connection(), PostgresIterator::make_sql(colnames, table, ""),
            time_formats(), begin, end);
      });
}

std::vector<std::string> Postgres::get_colnames(
    const std::string& table) const {
  const auto conn = make_connection();
  const auto res =
      exec("SELECT * FROM " + quote_table(table) + " LIMIT 0", conn.get());
  std::vector<std::string> names;
  for (int i = 0; i < PQnfields(res.get()); ++i) {
    names.emplace_back(PQfname(res.get(), i));
  }
  return names;
}

std::vector<transpilation::Datatype> Postgres::get_coltypes(
    const std::string& table,
    [[maybe_unused]] const std::vector<std::string>& colnames) const {
  const auto conn = make_connection();
  const auto res =
      exec("SELECT * FROM " + quote_table(table) + " LIMIT 0", conn.get());
  std::vector<transpilation::Datatype> types;
  for (int i = 0; i < PQnfields(res.get()); ++i) {
    const auto oid = PQftype(res.get(), i);
    const auto type = exec(
        "SELECT typname FROM pg_type WHERE oid=" + std::to_string(oid) + ";",
        conn.get());
    if (PQntuples(type.get()) < 1) {
      throw std::runtime_error("Type for oid " + std::to_string(oid) +
                               " not known!");
    }
    types.push_back(interpret_typname(PQgetvalue(type.get(), 0, 0)));
  }
  return types;
}

std::int32_t Postgres::get_nrows(const std::string& table) {
  auto it = select({"COUNT(*)"}, table, "");
  return it->end() ? 0 : it->get_int();
}

std::vector<std::string> Postgres::list_tables() {
  std::vector<std::string> names;
  auto it = select({"table_name"}, "information_schema.tables",
                   "table_schema='public'");
  while (!it->end()) {
    names.push_back(it->get_string());
  }
  return names;
}

void Postgres::read(const std::string& table, std::uint64_t skip,
                    io::Reader* reader) {
  const auto colnames = get_colnames(table);
  const auto coltypes = get_coltypes(table, colnames);
  Loading::check_colnames(colnames, reader);

  for (std::uint64_t i = 0; i < skip; ++i) {
    reader->next_line();
  }

  const auto conn = make_connection();

  // CSV as COPY reads it: an unquoted empty field is NULL, a quoted one the
  // empty text; every text is quoted.
  const auto copy = "COPY " + quote_table(table) +
                    " FROM STDIN (FORMAT csv, DELIMITER ',', QUOTE '\"');";
  PGResultPtr start(PQexec(conn.get(), copy.c_str()), PQclear);
  if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) {
    throw std::runtime_error(start ? PQresultErrorMessage(start.get())
                                   : PQerrorMessage(conn.get()));
  }

  const auto* nulls = Loading::nulls_of(reader);
  std::string buffer;
  std::string number;
  std::uint64_t line_count = skip;
  try {
    io::Lines::for_each(
        reader, colnames.size(), skip,
        [&](const std::vector<std::string>& line) {
          ++line_count;
          for (size_t i = 0; i < line.size(); ++i) {
            if (i > 0) {
              buffer += ',';
            }
            if (Loading::is_null(nulls, i)) {
              continue;
            }
            if (coltypes[i] == transpilation::Datatype::string) {
              buffer += '"';
              for (const char c : line[i]) {
                buffer += c;
                if (c == '"') {
                  buffer += '"';
                }
              }
              buffer += '"';
            } else if (Loading::number_text(line[i], coltypes[i], &number)) {
              buffer += number;
            }
          }
          buffer += '\n';
          if (buffer.size() >= kCopyBuffer) {
            put_copy_data(conn.get(), buffer, line_count);
            buffer.clear();
          }
        });
    put_copy_data(conn.get(), buffer, line_count);
  } catch (const std::exception& ex) {
    // The server discards the whole COPY.
    PQputCopyEnd(conn.get(), ex.what());
    PQclear(PQgetResult(conn.get()));
    throw std::runtime_error(ex.what());
  }

  if (PQputCopyEnd(conn.get(), nullptr) == -1) {
    throw std::runtime_error(PQerrorMessage(conn.get()));
  }
  PGResultPtr result(PQgetResult(conn.get()), PQclear);
  if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    throw std::runtime_error(result ? PQresultErrorMessage(result.get())
                                    : PQerrorMessage(conn.get()));
  }
  while (PGresult* rest = PQgetResult(conn.get())) {
    PQclear(rest);
  }
}

std::shared_ptr<Iterator> Postgres::select(
    const std::vector<std::string>& colnames, const std::string& table,
    const std::string& where) {
  return std::make_shared<PostgresIterator>(
      make_connection(), PostgresIterator::make_sql(colnames, table, where),
      time_formats());
}

std::shared_ptr<Iterator> Postgres::select(const std::string& sql) {
  return std::make_shared<PostgresIterator>(make_connection(), sql,
                                            time_formats());
}

}  // namespace database
