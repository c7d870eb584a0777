/* The BigQuery functions of the connector library: the service cannot be
 * reached from this build, so every call fails with a clear message. The S3
 * functions are in S3Client.cpp, the SAP HANA ones in ExtconnHana.c. */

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
