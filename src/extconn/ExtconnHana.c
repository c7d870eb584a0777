/* The SAP HANA functions of the connector library. SAP HANA cannot be
 * reached from this build (no server, client library or open protocol), so
 * every call fails with a clear message. The functions are an object file of
 * their own, so that a test program can link its own build of them. */

#include <stdlib.h>
#include <string.h>

#include "extconn/extconn.h"

/* Makes a heap copy, terminator included, that can be passed to free(). Null when memory runs out. */
static char* hana_copy_text(const char* text) {
  size_t n = strlen(text);
  char* out = (char*)malloc(n + 1);
  if (out != NULL) {
    memcpy(out, text, n + 1);
  }
  return out;
}

/* A constant that must not be put into a result directly: the receiver of an error text frees it,
   which is why the helpers below copy it. */
static const char* const HANA_MSG = "SAP HANA is not available in this build.";

/* The failure flag is set whether or not the copy succeeds, so a caller should test the flag and
   not the text. */
static ExtConnStatus hana_failed_status(void) {
  ExtConnStatus s;
  s.error = hana_copy_text(HANA_MSG);
  s.failure = 1;
  return s;
}

static ExtConnCells hana_failed_cells(void) {
  ExtConnCells c;
  /* Zeroes the cell pointer and both counts, so that code which releases or walks the result finds
     nothing in it. */
  memset(&c, 0, sizeof(c));
  c.error = hana_copy_text(HANA_MSG);
  c.failure = 1;
  return c;
}

/* The counterpart for name lists: no names, a count of zero, and the message. */
static ExtConnNames hana_failed_names(void) {
  ExtConnNames n;
  memset(&n, 0, sizeof(n));
  n.error = hana_copy_text(HANA_MSG);
  n.failure = 1;
  return n;
}

/* The casts to void mark the parameters as deliberately unused; the signature has to match the
   declaration in extconn.h. */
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
  return hana_failed_status();
}

/* Fails before looking at the cells, which stay untouched and remain the caller's. */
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
  return hana_failed_status();
}

/* Reports failure through the flag and not as an empty result, so it cannot be taken for a query
   without rows. */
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
  return hana_failed_cells();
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
  return hana_failed_names();
}

/* Takes a table name where ExtConnHanaColnames takes a statement. */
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
  return hana_failed_names();
}

/* A statement over all columns of the table, its name one identifier. */
char* ExtConnHanaSelectStmt(const char* table) {
  const char* head = "SELECT * FROM \"";
  size_t quotes = 0;
  const char* p;
  for (p = table; *p != '\0'; ++p) {
    /* The comparison yields 0 or 1, so this counts the quotes that will need a second character. */
    quotes += *p == '"';
  }
  /* The 3 covers the closing quote, the semicolon and the terminator. For the table a"b the size
     is 15 + 3 + 1 + 3 = 22, which SELECT * FROM "a""b"; fills exactly with its terminator. */
  char* out = (char*)malloc(strlen(head) + strlen(table) + quotes + 3);
  if (out != NULL) {
    char* q = out;
    strcpy(q, head);
    q += strlen(head);
    for (p = table; *p != '\0'; ++p) {
      *q++ = *p;
      /* A doubled quote stands for one quote inside an SQL identifier; a single one would end the
         name early. */
      if (*p == '"') {
        *q++ = '"';
      }
    }
    /* Also writes the terminator, which the loop above does not. */
    strcpy(q, "\";");
  }
  /* The caller owns the text and frees it; it is null if the allocation failed. The table name
     itself must not be null. */
  return out;
}
