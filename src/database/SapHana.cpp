// The connector to SAP HANA through the connector library, which gets the
// connection settings with every call.

#include "database/SapHana.hpp"

#include <stdexcept>

#include "database/ExtconnIterator.hpp"
#include "database/Loading.hpp"
#include "database/QuerySplitter.hpp"
#include "io/StatementMaker.hpp"

namespace database {
namespace {

// Serves each request with calls into extconn::SapHana that take settings_ along, so no open
// connection is held here. The constructor fills settings_ and tries them with one query; no
// method changes them later. Scripts go through split, which cuts them with QuerySplitter, puts
// the semicolons back and joins procedure bodies before execute sends them. Reads meet in
// select(sql), which the other select, the row count, the table list and the pages build on. Bulk
// loads fetch the column names first and then go out in batches.
std::string get_text(const Poco::JSON::Object& obj, const std::string& key) {
  if (!obj.has(key)) {
    throw std::runtime_error("Value named '" + key + "' not found!");
  }
  return obj.get(key).convert<std::string>();
}

std::int64_t get_int(const Poco::JSON::Object& obj, const std::string& key) {
  if (!obj.has(key)) {
    throw std::runtime_error("Value named '" + key + "' not found!");
  }
  return obj.get(key).convert<std::int64_t>();
}

std::string quote(const std::string& name) {
  return io::StatementMaker::quote(name, "\"", "\"");
}

/// Statements of a procedure body, cut at their semicolons, are one.
std::vector<std::string> merge_procedures(
    const std::vector<std::string>& statements) {
  std::vector<std::string> out;
  for (size_t i = 0; i < statements.size(); ++i) {
    const auto& s = statements[i];
    if (s.find("CREATE PROCEDURE") == std::string::npos &&
        s.find("CREATE OR REPLACE PROCEDURE") == std::string::npos) {
      out.push_back(s);
      continue;
    }
    std::string merged;
    // Moves the index of the outer loop, so joined pieces are not visited again. The pieces
    // "CREATE PROCEDURE p AS BEGIN x;", "y;" and "END;" become one text of three lines. When no
    // piece holds "END;", everything up to the end of the script is joined.
    for (; i < statements.size(); ++i) {
      merged += (merged.empty() ? "" : "\n") + statements[i];
      // This can match only because split has put the semicolons back before the merge.
      if (statements[i].find("END;") != std::string::npos) {
        break;
      }
    }
    out.push_back(merged);
  }
  return out;
}

}  // namespace

SapHana::SapHana(const Poco::JSON::Object& description,
                 const std::string& password,
                 const std::vector<std::string>& time_formats)
    : Connector(time_formats) {
  // A missing entry throws here, before the server is asked anything.
  settings_.default_schema = get_text(description, "default_schema_");
  settings_.host = get_text(description, "host_");
  settings_.password = password;
  settings_.ping_interval = get_int(description, "ping_interval_");
  settings_.port = get_int(description, "port_");
  settings_.user = get_text(description, "user_");
  // A connection that the server refuses is never registered.
  extconn::SapHana::query(settings_, "SELECT 1 FROM DUMMY;");
}

// The splitter drops the delimiters, so each statement gets a semicolon whatever delimiter the
// script used: "SELECT 1; SELECT 2" gives "SELECT 1;" and "SELECT 2;". This has to come before the
// merge, which looks for "END;".
std::vector<std::string> SapHana::split(const std::string& script) {
  auto statements = QuerySplitter::split_queries(script);
  for (auto& s : statements) {
    s += ";";
  }
  return merge_procedures(statements);
}

// Gives back the connection settings without the password.
Poco::JSON::Object SapHana::describe() const {
  Poco::JSON::Object obj;
  obj.set("default_schema", settings_.default_schema);
  obj.set("dialect", dialect());
  obj.set("host", settings_.host);
  obj.set("ping_interval", settings_.ping_interval);
  obj.set("port", settings_.port);
  obj.set("user", settings_.user);
  return obj;
}

// The text passes through split like any script; a semicolon inside the quoted table name does not
// cut it, because the splitter steps over quoted stretches.
void SapHana::drop_table(const std::string& table) {
  execute("DROP TABLE " + quote(table) + ";");
}

// Statements go out one at a time in script order. An exception from one of them leaves the later
// ones unsent.
void SapHana::execute(const std::string& sql) {
  for (const auto& statement : split(sql)) {
    extconn::SapHana::exec(settings_, statement);
  }
}

Poco::JSON::Object SapHana::get_content(const std::string& table,
                                        std::int32_t draw, std::int32_t start,
                                        std::int32_t length) {
  const auto nrows = get_nrows(table);
  const auto colnames = get_colnames(table);
  return Loading::make_page(
      draw, nrows, colnames.size(), start, length,
      [&](std::int32_t begin, std::int32_t end) -> std::shared_ptr<Iterator> {
        std::string sql = "SELECT ";
        for (size_t i = 0; i < colnames.size(); ++i) {
          sql += (i == 0 ? "" : ", ") + quote(colnames[i]);
        }
        // Turns the half-open range [begin, end) into a row count and an offset: 20 and 30 give "
        // LIMIT 10 OFFSET 20", while 0 and 10 give " LIMIT 10" alone.
        sql += " FROM " + quote(table) + " LIMIT " +
               std::to_string(end - begin) +
               (begin != 0 ? " OFFSET " + std::to_string(begin) : "") + ";";
        return select(sql);
      });
}

// Takes the names from a select statement on the table. A name that comes back as null becomes an
// empty string, so the positions still match the columns.
std::vector<std::string> SapHana::get_colnames(const std::string& table) const {
  const auto names = extconn::SapHana::colnames(
      settings_, extconn::SapHana::select_stmt(table));
  std::vector<std::string> out;
  for (const auto& n : *names) {
    out.emplace_back(n ? n.get() : "");
  }
  return out;
}

// The types follow the order in which the library reports the table's columns, not the order of
// colnames.
std::vector<transpilation::Datatype> SapHana::get_coltypes(
    const std::string& table,
    [[maybe_unused]] const std::vector<std::string>& colnames) const {
  const auto names = extconn::SapHana::coltypes(settings_, table);
  std::vector<transpilation::Datatype> out;
  for (const auto& n : *names) {
    out.push_back(ExtconnTypeInferrer::to_datatype(n ? n.get() : ""));
  }
  return out;
}

std::int32_t SapHana::get_nrows(const std::string& table) {
  auto it = select({"COUNT(*)"}, table, "");
  return it->end() ? 0 : it->get_int();
}

std::vector<std::string> SapHana::list_tables() {
  auto it = select(
      "SELECT \"TABLE_NAME\" FROM public.tables WHERE "
      "\"SCHEMA_NAME\" = " +
      io::StatementMaker::quote_literal(settings_.default_schema));
  std::vector<std::string> names;
  // The loop has no step of its own and relies on get_string to move the iterator on.
  while (!it->end()) {
    names.push_back(it->get_string());
  }
  return names;
}

void SapHana::read(const std::string& table, std::uint64_t skip,
                   io::Reader* reader) {
  const auto colnames = get_colnames(table);
  // Done before the first batch, so a reader whose columns are refused sends no rows.
  Loading::check_colnames(colnames, reader);

  const auto ncols = colnames.size();
  Loading::send_in_batches(reader, ncols, skip, kBatchSize,
                           [&](char** cells, const std::size_t rows) {
                             // Runs once per batch, with the column count fixed for the whole load
                             // and the row count given by the batch.
                             extconn::SapHana::load(settings_, table, rows,
                                                    ncols, cells);
                           });
}

std::shared_ptr<Iterator> SapHana::select(
    const std::vector<std::string>& colnames, const std::string& table,
    const std::string& where) {
  return select(Loading::select_sql(colnames, quote(table), quote, where));
}

// Passes the same SQL to the library twice, first for the column names and then for the cells. The
// cells are moved into the iterator, which owns them from then on.
std::shared_ptr<Iterator> SapHana::select(const std::string& sql) {
  const auto names = extconn::SapHana::colnames(settings_, sql);
  std::vector<std::string> colnames;
  for (const auto& n : *names) {
    colnames.emplace_back(n ? n.get() : "");
  }
  auto [cells, count1, count2] = extconn::SapHana::query(settings_, sql);
  return std::make_shared<ExtconnIterator>(std::move(colnames), count1, count2,
                                           std::move(cells), time_formats());
}

}  // namespace database
