#ifndef EXTCONN_EXTCONN_H_
#define EXTCONN_EXTCONN_H_

/* The C interface of the connector library (S3, SAP HANA, BigQuery).
 *
 * Every text is passed as a zero-terminated copy that the caller frees after
 * the call. Every result record ends with an error text and a failure word;
 * when the failure word is non-zero, the caller releases the error text with
 * free() and reports it. Cell and name arrays of a successful result belong
 * to the caller, which releases each string and the array with free(); a null
 * cell is SQL NULL.
 *
 * S3 (S3Client.cpp) and BigQuery (BigQueryClient.cpp) are real clients; the
 * SAP HANA functions answer every call with a failure whose text says that
 * SAP HANA is not available in this build (ExtconnHana.c). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  char* error;
  int32_t failure;
} ExtConnStatus;

typedef struct {
  char** cells;
  int64_t rows;
  int64_t columns;
  int64_t unused;
  char* error;
  int32_t failure;
} ExtConnS3CSV;

typedef struct {
  char** cells;
  int64_t count1;
  int64_t count2;
  char* error;
  int32_t failure;
} ExtConnCells;

typedef struct {
  char** names;
  int64_t count;
  char* error;
  int32_t failure;
} ExtConnNames;

/* S3 */
ExtConnS3CSV ExtConnS3ReadCSV(const char* bucket, const char* sep,
                              const char* key, int64_t limit,
                              const char* region);
ExtConnStatus ExtConnS3UploadFile(const char* fname, const char* bucket,
                                  const char* key, const char* region);
void ExtConnS3SetAccessKeyID(const char* value);
void ExtConnS3SetSecretAccessKey(const char* value);

/* SAP HANA: the six connection settings come first. */
ExtConnStatus ExtConnHanaExec(const char* user, const char* password,
                              const char* host, int64_t port,
                              const char* default_schema, int64_t ping_interval,
                              const char* sql);
ExtConnStatus ExtConnHanaLoad(const char* user, const char* password,
                              const char* host, int64_t port,
                              const char* default_schema, int64_t ping_interval,
                              char** cells, int64_t rows, int64_t columns,
                              const char* table);
ExtConnCells ExtConnHanaQuery(const char* user, const char* password,
                              const char* host, int64_t port,
                              const char* default_schema, int64_t ping_interval,
                              const char* sql);
ExtConnNames ExtConnHanaColnames(const char* user, const char* password,
                                 const char* host, int64_t port,
                                 const char* default_schema,
                                 int64_t ping_interval, const char* sql);
ExtConnNames ExtConnHanaColtypes(const char* user, const char* password,
                                 const char* host, int64_t port,
                                 const char* default_schema,
                                 int64_t ping_interval, const char* table);
char* ExtConnHanaSelectStmt(const char* table);

/* BigQuery */
void ExtConnBigQuerySetGoogleApplicationCredentials(const char* path);
ExtConnStatus ExtConnBigQueryExec(const char* project, const char* sql);
ExtConnStatus ExtConnBigQueryLoad(const char* project, const char* dataset,
                                  const char* table, char** cells,
                                  uint64_t lines, uint64_t fields);
ExtConnCells ExtConnBigQueryQuery(const char* project, const char* sql);
ExtConnNames ExtConnBigQueryColnames(const char* project, const char* sql);
ExtConnNames ExtConnBigQueryColtypes(const char* project, const char* sql);

#ifdef __cplusplus
}
#endif

#endif /* EXTCONN_EXTCONN_H_ */
