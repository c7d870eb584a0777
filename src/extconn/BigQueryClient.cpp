// A client of BigQuery's REST interface (version 2): queries with their result
// pages, statements, and load jobs of CSV data.

#include "extconn/BigQueryClient.hpp"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "extconn/Http.hpp"
#include "extconn/OAuth.hpp"
#include "extconn/extconn.h"

namespace extconn {
namespace {

using Poco::JSON::Object;

// Guards credentials_path(); it is held just long enough to copy or replace the string, not during
// a request.
std::mutex& credentials_mutex() {
  static std::mutex m;
  return m;
}

std::string& credentials_path() {
  static std::string path;
  return path;
}

std::string base_url() {
  // The environment is read for each request, and an empty variable counts as unset. Paths are
  // appended directly and begin with a slash, so the value should not end with one.
  const char* env = std::getenv("KELTO_BIGQUERY_ENDPOINT");
  return env && *env ? std::string(env) : "https://bigquery.googleapis.com";
}

std::string stringify(const Object& obj) {
  std::ostringstream out;
  obj.stringify(out);
  return out.str();
}

/// How long a request waits for a job: the server answers at the latest
/// after this and says whether the job is complete.
constexpr const char* kTimeoutMs = "10000";

/// Sends a request with the token of the current service account; the
/// answer's JSON object, or the service's error message as an exception.
Object::Ptr call(const std::string& method, const std::string& path,
                 const std::string& content_type, const std::string& body) {
  std::string credentials;
  {
    // The path is copied so that the token and network calls run without the lock. It is read anew
    // for each request, so a query with several pages would change accounts midway if the path
    // were replaced meanwhile; the wrappers in BigQuery.cpp prevent this with their own lock.
    std::lock_guard<std::mutex> guard(credentials_mutex());
    credentials = credentials_path();
  }
  const auto token = OAuth::access_token(credentials);
  std::map<std::string, std::string> headers = {
      {"Authorization", "Bearer " + token}};
  if (!content_type.empty()) {
    headers["Content-Type"] = content_type;
  }
  const auto response = Http::send(method, base_url() + path, headers, body);
  Object::Ptr answer;
  try {
    // An empty body is parsed as an empty object, so a successful answer without content is not
    // mistaken for one that is not JSON.
    answer = Poco::JSON::Parser()
                 .parse(response.body.empty() ? "{}" : response.body)
                 .extract<Object::Ptr>();
  } catch (const Poco::Exception&) {
    answer = nullptr;  // not JSON: reported below with the status
  }
  // A 2xx status is not enough: a body that is no JSON object also fails here, since callers use
  // the returned pointer without a test. A 404 with an error message gives "BigQuery request
  // failed (HTTP 404 Not Found): " and that message.
  if (response.status < 200 || response.status >= 300 || !answer) {
    std::string message;
    if (answer && answer->has("error")) {
      const auto error = answer->getObject("error");
      if (error && error->has("message")) {
        message = ": " + error->getValue<std::string>("message");
      }
    }
    throw std::runtime_error("BigQuery request failed (HTTP " +
                             std::to_string(response.status) + " " +
                             response.reason + ")" + message);
  }
  return answer;
}

// For project p, kind jobs, job j1 and location EU the path is
// /bigquery/v2/projects/p/jobs/j1?location=EU. The service needs the location to find jobs outside
// its US and EU multi-regions.
std::string job_path(const std::string& project, const std::string& kind,
                     const Object::Ptr& reference) {
  const auto job = reference->getValue<std::string>("jobId");
  std::string path = "/bigquery/v2/projects/" + Http::url_encode(project) +
                     "/" + kind + "/" + Http::url_encode(job);
  if (reference->has("location")) {
    path += "?location=" +
            Http::url_encode(reference->getValue<std::string>("location"));
  }
  return path;
}

// Adds one page to the flat cell vector. A page without rows, as from a statement or an empty
// result, adds nothing. The column names must be filled in beforehand, because they give the
// expected width.
void append_rows(const Object::Ptr& page, BigQueryClient::Result* result) {
  const auto rows = page->getArray("rows");
  if (!rows) {
    return;
  }
  for (size_t i = 0; i < rows->size(); ++i) {
    const auto row = rows->getObject(static_cast<unsigned>(i));
    const auto fields = row ? row->getArray("f") : nullptr;
    // The cells carry no row boundaries, so a row of another width would shift the cells of the
    // rows after it into wrong columns.
    if (!fields || fields->size() != result->names.size()) {
      throw std::runtime_error(
          "BigQuery returned a row whose width does not fit its schema.");
    }
    for (size_t j = 0; j < fields->size(); ++j) {
      const auto cell = fields->getObject(static_cast<unsigned>(j));
      // A row has the form {"f": [{"v": ...}]}; a null or absent v becomes an empty optional,
      // which is distinct from an empty text.
      if (!cell || !cell->has("v") || cell->isNull("v")) {
        result->cells.emplace_back();
      } else {
        result->cells.emplace_back(cell->get("v").convert<std::string>());
      }
    }
    ++result->nrows;
  }
}

// Uses malloc because the receivers of the C results release them with free(). The extra byte
// holds the terminator; the result is null when memory runs out.
char* copy(const std::string& text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) {
    std::memcpy(out, text.c_str(), text.size() + 1);
  }
  return out;
}

char** copy_all(const std::vector<std::optional<std::string>>& cells) {
  // One slot more than there are cells, zeroed by calloc: 3 cells give 4 pointers, the last one
  // null. An empty result thus still asks for a real array. NULL cells are null pointers too, so a
  // reader must go by the counts and not stop at the first null.
  auto** out =
      static_cast<char**>(std::calloc(cells.size() + 1, sizeof(char*)));
  for (size_t i = 0; out && i < cells.size(); ++i) {
    out[i] = cells[i] ? copy(*cells[i]) : nullptr;
  }
  return out;
}

char** copy_all(const std::vector<std::string>& texts) {
  auto** out =
      static_cast<char**>(std::calloc(texts.size() + 1, sizeof(char*)));
  for (size_t i = 0; out && i < texts.size(); ++i) {
    out[i] = copy(texts[i]);
  }
  return out;
}

/// One CSV field of a load: NULL is an empty unquoted field; every text is
/// quoted, its quotes doubled.
void append_field(const char* cell, std::string* csv) {
  if (!cell) {
    return;
  }
  *csv += '"';
  for (const char* p = cell; *p != '\0'; ++p) {
    *csv += *p;
    // The text a"b is written as "a""b" with its outer quotes; a comma inside the quotes does not
    // split the field.
    if (*p == '"') {
      *csv += '"';
    }
  }
  *csv += '"';
}

}  // namespace

// Stores the path without opening the file; a request that has already copied the old path goes on
// with that one.
void BigQueryClient::set_credentials(const std::string& path) {
  std::lock_guard<std::mutex> guard(credentials_mutex());
  credentials_path() = path;
}

// Accepts both the older names (FLOAT, INTEGER) and the standard SQL ones (FLOAT64, INT64). The
// match is case-sensitive, and other types, such as BOOL, DATE or TIMESTAMP, become "string".
std::string BigQueryClient::type_name(const std::string& t) {
  if (t == "FLOAT" || t == "FLOAT64" || t == "NUMERIC" || t == "BIGNUMERIC") {
    return "double_precision";
  }
  if (t == "INTEGER" || t == "INT64") {
    return "integer";
  }
  return "string";
}

BigQueryClient::Result BigQueryClient::query(const std::string& project,
                                             const std::string& sql,
                                             const bool rows) {
  Object request;
  request.set("query", sql);
  // The service would otherwise assume its legacy SQL dialect for this request.
  request.set("useLegacySql", false);
  request.set("timeoutMs", std::atoi(kTimeoutMs));
  auto page = call(
      "POST", "/bigquery/v2/projects/" + Http::url_encode(project) + "/queries",
      "application/json", stringify(request));

  // Kept from the first answer, since page is replaced below while later requests still refer to
  // the same job.
  const auto reference = page->getObject("jobReference");
  // An answer without the flag counts as unfinished. The reference is checked inside the loop
  // because a query that is complete at once may not need it.
  while (!page->optValue<bool>("jobComplete", false)) {
    if (!reference) {
      throw std::runtime_error("BigQuery answered without a job reference.");
    }
    page = call(
        "GET",
        job_path(project, "queries", reference) + "&timeoutMs=" + kTimeoutMs,
        "", "");
  }

  Result result;
  // The schema is taken from the answer that reports completion. It must be read before
  // append_rows(), which compares each row with the number of names.
  if (const auto schema = page->getObject("schema")) {
    const auto fields = schema->getArray("fields");
    for (size_t i = 0; fields && i < fields->size(); ++i) {
      const auto field = fields->getObject(static_cast<unsigned>(i));
      result.names.push_back(field->getValue<std::string>("name"));
      result.types.push_back(
          type_name(field->optValue<std::string>("type", "")));
    }
  }
  // By now the query has run to its end, so a statement has taken effect even though its rows are
  // not read.
  if (!rows) {
    return result;
  }
  append_rows(page, &result);
  // The completing answer already holds the first page; each further page names its successor
  // until one comes without a token.
  while (page->has("pageToken") && !page->isNull("pageToken")) {
    const auto token = page->getValue<std::string>("pageToken");
    page = call("GET",
                job_path(project, "queries", reference) +
                    "&pageToken=" + Http::url_encode(token),
                "", "");
    append_rows(page, &result);
  }
  return result;
}

void BigQueryClient::load(const std::string& project,
                          const std::string& dataset, const std::string& table,
                          char** cells, const std::size_t lines,
                          const std::size_t fields) {
  Object destination;
  destination.set("datasetId", dataset);
  destination.set("projectId", project);
  destination.set("tableId", table);
  Object load;
  load.set("destinationTable", destination);
  load.set("sourceFormat", "CSV");
  load.set("writeDisposition", "WRITE_APPEND");
  Object configuration;
  configuration.set("load", load);
  Object job;
  job.set("configuration", configuration);

  std::string csv;
  for (std::size_t i = 0; i < lines; ++i) {
    for (std::size_t j = 0; j < fields; ++j) {
      if (j > 0) {
        csv += ',';
      }
      append_field(cells[i * fields + j], &csv);
    }
    csv += '\n';
  }

  const std::string boundary = "kelto_load_boundary";
  // A multipart upload has two parts in a fixed order: first the job description as JSON, then the
  // data. The boundary here must equal the one in the content type passed to call().
  const auto body =
      "--" + boundary +
      "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
      stringify(job) + "\r\n--" + boundary +
      "\r\nContent-Type: application/octet-stream\r\n\r\n" + csv + "\r\n--" +
      boundary + "--\r\n";
  auto answer =
      call("POST",
           "/upload/bigquery/v2/projects/" + Http::url_encode(project) +
               "/jobs?uploadType=multipart",
           "multipart/related; boundary=" + boundary, body);
  const auto reference = answer->getObject("jobReference");
  if (!reference) {
    throw std::runtime_error("BigQuery answered without a job reference.");
  }
  // The first answer is examined before any sleep. The waits are 50, 100, 200, 400, 800 and 1600
  // ms, then 2000 ms each, so short loads return quickly and long ones cause few requests.
  for (int wait_ms = 50;; wait_ms = std::min(wait_ms * 2, 2000)) {
    const auto status = answer->getObject("status");
    // Tested before the state, because a failed job also ends as DONE and would otherwise pass for
    // a success.
    if (status && status->has("errorResult")) {
      const auto error = status->getObject("errorResult");
      throw std::runtime_error(
          "The BigQuery load job failed: " +
          (error ? error->optValue<std::string>("message", "") : ""));
    }
    if (status && status->optValue<std::string>("state", "") == "DONE") {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    answer = call("GET", job_path(project, "jobs", reference), "", "");
  }
}

}  // namespace extconn

// The connector library's BigQuery functions.

extern "C" {

// A std::string cannot be built from a null pointer, so null is replaced by an empty text.
void ExtConnBigQuerySetGoogleApplicationCredentials(const char* path) {
  extconn::BigQueryClient::set_credentials(path ? path : "");
}

// Exceptions must not leave a C function, so they become failure 1 with a copied message that the
// caller frees. Poco's exceptions derive from std::exception and are caught here too.
ExtConnStatus ExtConnBigQueryExec(const char* project, const char* sql) {
  try {
    extconn::BigQueryClient::query(project, sql, false);
    return ExtConnStatus{nullptr, 0};
  } catch (const std::exception& ex) {
    return ExtConnStatus{extconn::copy(ex.what()), 1};
  }
}

ExtConnStatus ExtConnBigQueryLoad(const char* project, const char* dataset,
                                  const char* table, char** cells,
                                  uint64_t lines, uint64_t fields) {
  try {
    extconn::BigQueryClient::load(project, dataset, table, cells, lines,
                                  fields);
    return ExtConnStatus{nullptr, 0};
  } catch (const std::exception& ex) {
    return ExtConnStatus{extconn::copy(ex.what()), 1};
  }
}

ExtConnCells ExtConnBigQueryQuery(const char* project, const char* sql) {
  ExtConnCells r{};
  try {
    const auto result = extconn::BigQueryClient::query(project, sql, true);
    r.cells = extconn::copy_all(result.cells);
    // Columns come first, then rows; their product is the number of cells.
    r.count1 = static_cast<int64_t>(result.names.size());
    r.count2 = static_cast<int64_t>(result.nrows);
  } catch (const std::exception& ex) {
    // Clears whatever was filled in, so that a failed result carries no cells or counts.
    r = ExtConnCells{};
    r.error = extconn::copy(ex.what());
    r.failure = 1;
  }
  return r;
}

// Runs the whole query and waits for it, but leaves the rows unread; a statement with side effects
// would have them here as well.
ExtConnNames ExtConnBigQueryColnames(const char* project, const char* sql) {
  ExtConnNames r{};
  try {
    const auto result = extconn::BigQueryClient::query(project, sql, false);
    r.names = extconn::copy_all(result.names);
    r.count = static_cast<int64_t>(result.names.size());
  } catch (const std::exception& ex) {
    r.error = extconn::copy(ex.what());
    r.failure = 1;
  }
  return r;
}

// Like ExtConnBigQueryColnames, with the mapped type names of type_name() instead of the names.
ExtConnNames ExtConnBigQueryColtypes(const char* project, const char* sql) {
  ExtConnNames r{};
  try {
    const auto result = extconn::BigQueryClient::query(project, sql, false);
    r.names = extconn::copy_all(result.types);
    r.count = static_cast<int64_t>(result.types.size());
  } catch (const std::exception& ex) {
    r.error = extconn::copy(ex.what());
    r.failure = 1;
  }
  return r;
}

}  // extern "C"
