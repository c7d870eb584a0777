/* The SAP HANA and BigQuery functions of the connector library: neither can
 * be reached from this build, so every call fails with a clear message. The
 * S3 functions are in S3Client.cpp. */

#include "extconn/extconn.h"

#include <stdlib.h>
#include <string.h>

static char* copy_text(const char* text) {
  size_t n = strlen(text);
  char* out = (char*)malloc(n + 1);
  if (out != NULL) {
    memcpy(out, text, n + 1);
  }
  return out;
}

static const char* const HANA_MSG = "SAP HANA is not available in this build.";
static const char* const BQ_MSG = "BigQuery is not available in this build.";

static ExtConnStatus failed_status(const char* msg) {
  ExtConnStatus s;
  s.error = copy_text(msg);
  s.failure = 1;
  return s;
}

static ExtConnCells failed_cells(const char* msg) {
  ExtConnCells c;
  memset(&c, 0, sizeof(c));
  c.error = copy_text(msg);
  c.failure = 1;
  return c;
}

static ExtConnNames failed_names(const char* msg) {
  ExtConnNames n;
  memset(&n, 0, sizeof(n));
  n.error = copy_text(msg);
  n.failure = 1;
  return n;
}

ExtConnStatus ExtConnHanaExec(const char* user, const char* password,
                              const char* host, int64_t port,
                              const char* default_schema, int64_t ping_interval,
                              const char* sql) {
  (void)user;
  (void)password;
  (void)host;
  (void)port;
  (void)default_schema;
  (void)ping_interval;
  (void)sql;
  return failed_status(HANA_MSG);
}

ExtConnStatus ExtConnHanaLoad(const char* user, const char* password,
                              const char* host, int64_t port,
                              const char* default_schema, int64_t ping_interval,
                              char** cells, int64_t rows, int64_t columns,
                              const char* table) {
  (void)user;
  (void)password;
  (void)host;
  (void)port;
  (void)default_schema;
  (void)ping_interval;
  (void)cells;
  (void)rows;
  (void)columns;
  (void)table;
  return failed_status(HANA_MSG);
}

ExtConnCells ExtConnHanaQuery(const char* user, const char* password,
                              const char* host, int64_t port,
                              const char* default_schema, int64_t ping_interval,
                              const char* sql) {
  (void)user;
  (void)password;
  (void)host;
  (void)port;
  (void)default_schema;
  (void)ping_interval;
  (void)sql;
  return failed_cells(HANA_MSG);
}

ExtConnNames ExtConnHanaColnames(const char* user, const char* password,
                                 const char* host, int64_t port,
                                 const char* default_schema,
                                 int64_t ping_interval, const char* sql) {
  (void)user;
  (void)password;
  (void)host;
  (void)port;
  (void)default_schema;
  (void)ping_interval;
  (void)sql;
  return failed_names(HANA_MSG);
}

ExtConnNames ExtConnHanaColtypes(const char* user, const char* password,
                                 const char* host, int64_t port,
                                 const char* default_schema,
                                 int64_t ping_interval, const char* table) {
  (void)user;
  (void)password;
  (void)host;
  (void)port;
  (void)default_schema;
  (void)ping_interval;
  (void)table;
  return failed_names(HANA_MSG);
}

/* A plain statement; the stand-in cannot ask the server for anything. */
char* ExtConnHanaSelectStmt(const char* table) {
  const char* head = "SELECT * FROM ";
  size_t n = strlen(head) + strlen(table) + 2;
  char* out = (char*)malloc(n);
  if (out != NULL) {
    strcpy(out, head);
    strcat(out, table);
    strcat(out, ";");
  }
  return out;
}

void ExtConnBigQuerySetGoogleApplicationCredentials(const char* path) {
  (void)path;
}

ExtConnStatus ExtConnBigQueryExec(const char* project, const char* sql) {
  (void)project;
  (void)sql;
  return failed_status(BQ_MSG);
}

ExtConnStatus ExtConnBigQueryLoad(const char* project, const char* dataset,
                                  const char* table, char** cells,
                                  uint64_t lines, uint64_t fields) {
  (void)project;
  (void)dataset;
  (void)table;
  (void)cells;
  (void)lines;
  (void)fields;
  return failed_status(BQ_MSG);
}

ExtConnCells ExtConnBigQueryQuery(const char* project, const char* sql) {
  (void)project;
  (void)sql;
  return failed_cells(BQ_MSG);
}

ExtConnNames ExtConnBigQueryColnames(const char* project, const char* sql) {
  (void)project;
  (void)sql;
  return failed_names(BQ_MSG);
}

ExtConnNames ExtConnBigQueryColtypes(const char* project, const char* sql) {
  (void)project;
  (void)sql;
  return failed_names(BQ_MSG);
}
