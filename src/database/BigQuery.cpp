// The connector to one BigQuery dataset through the connector library.

#include "database/BigQuery.hpp"

#include <stdexcept>

#include "database/ExtconnIterator.hpp"
#include "database/Loading.hpp"
#include "database/QuerySplitter.hpp"
#include "extconn/BigQuery.hpp"

namespace database {
namespace {

std::string get_text(const Poco::JSON::Object& obj, const std::string& key) {
  if (!obj.has(key)) {
    throw std::runtime_error("Value named '" + key + "' not found!");
  }
  return obj.get(key).convert<std::string>();
}

std::vector<std::string> texts(const extconn::Cells& cells) {
  std::vector<std::string> out;
  for (const auto& c : *cells) {
    out.emplace_back(c ? c.get() : "");
  }
  return out;
}

}  // namespace

BigQuery::BigQuery(const Poco::JSON::Object& description,
                   const std::vector<std::string>& time_formats)
    : Connector(time_formats) {
  dataset_ = get_text(description, "database_id_");
  credentials_ = get_text(description, "google_application_credentials_");
  project_ = get_text(description, "project_id_");
}

std::string BigQuery::quote(const std::string& name) {
  std::string out = "`";
  for (const char c : name) {
    if (c == '`' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "`";
}

std::string BigQuery::qualified(const std::string& table) const {
  return quote(dataset_) + "." + quote(table);
}

Poco::JSON::Object BigQuery::describe() const {
  Poco::JSON::Object obj;
  obj.set("database_id", dataset_);
  obj.set("dialect", dialect());
  obj.set("google_application_credentials", credentials_);
  obj.set("project_id", project_);
  return obj;
}

void BigQuery::drop_table(const std::string& table) {
  execute("DROP TABLE " + qualified(table) + ";");
}

void BigQuery::execute(const std::string& sql) {
  for (const auto& statement : QuerySplitter::split_queries(sql)) {
    extconn::BigQuery::exec(credentials_, project_, statement);
  }
}

Poco::JSON::Object BigQuery::get_content(const std::string& table,
                                         std::int32_t draw, std::int32_t start,
                                         std::int32_t length) {
  const auto nrows = get_nrows(table);
  const auto colnames = get_colnames(table);
  return Loading::make_page(
      draw, nrows, colnames.size(), start, length,
      [&](std::int32_t begin, std::int32_t end) -> std::shared_ptr<Iterator> {
        std::string sql = "SELECT ";
        for (size_t i = 0; i < colnames.size(); ++i) {
          sql += (i == 0 ? "" : ",") + quote(colnames[i]);
        }
        sql += " FROM " + qualified(table) + " LIMIT " +
               std::to_string(end - begin) +
               (begin != 0 ? " OFFSET " + std::to_string(begin) : "") + ";";
        return select(sql);
      });
}

std::vector<std::string> BigQuery::get_colnames(
    const std::string& table) const {
  return texts(extconn::BigQuery::colnames(
      credentials_, project_,
      "SELECT * FROM " + qualified(table) + " LIMIT 1;"));
}

std::vector<transpilation::Datatype> BigQuery::get_coltypes(
    const std::string& table,
    [[maybe_unused]] const std::vector<std::string>& colnames) const {
  std::vector<transpilation::Datatype> types;
  for (const auto& name : texts(extconn::BigQuery::coltypes(
           credentials_, project_,
           "SELECT * FROM " + qualified(table) + " LIMIT 1;"))) {
    types.push_back(ExtconnTypeInferrer::to_datatype(name));
  }
  return types;
}

std::int32_t BigQuery::get_nrows(const std::string& table) {
  auto it = select({"COUNT(*)"}, table, "");
  return it->end() ? 0 : it->get_int();
}

std::vector<std::string> BigQuery::list_tables() {
  auto it = select("SELECT table_name FROM " + quote(dataset_) +
                   ".INFORMATION_SCHEMA.TABLES");
  std::vector<std::string> names;
  while (!it->end()) {
    names.push_back(it->get_string());
  }
  return names;
}

void BigQuery::read(const std::string& table, std::uint64_t skip,
                    io::Reader* reader) {
  const auto colnames = get_colnames(table);
  Loading::check_colnames(colnames, reader);

  const auto ncols = colnames.size();
  Loading::send_in_batches(reader, ncols, skip, kBatchSize,
                           [&](char** cells, const std::size_t rows) {
                             extconn::BigQuery::load(credentials_, project_,
                                                     dataset_, table, cells,
                                                     rows, ncols);
                           });
}

std::shared_ptr<Iterator> BigQuery::select(
    const std::vector<std::string>& colnames, const std::string& table,
    const std::string& where) {
  return select(Loading::select_sql(colnames, qualified(table), quote, where));
}

std::shared_ptr<Iterator> BigQuery::select(const std::string& sql) {
  auto colnames =
      texts(extconn::BigQuery::colnames(credentials_, project_, sql));
  auto [cells, count1, count2] =
      extconn::BigQuery::query(credentials_, project_, sql);
  return std::make_shared<ExtconnIterator>(std::move(colnames), count1, count2,
                                           std::move(cells), time_formats());
}

}  // namespace database
