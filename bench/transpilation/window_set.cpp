// A loadable SQLite module for measurements only (sqlite_staging_forms.py,
// form "hashed"): a set of the population's windows in a hash table, so
// that the copy of a peripheral table can keep only the rows some window
// reaches with one hash lookup a row, where a search of the population's
// index costs as much as the sort it saves. It is not part of the
// extension that the scripts load.
//
//   SELECT window_set_build( key, ts ) FROM population_staging;  -- the set
//   ... WHERE window_set_reaches( key, ts, memory )              -- a test
//   SELECT window_set_clear();
//
// window_set_reaches(k, x, m) is 1 when a population row with key k (the
// same bytes) and time stamp p has x <= p and x > p - m, computed as the
// join computes it (doubles): the smallest p >= x decides, since p - m
// rounds monotonically in p. A NULL key or time stamp reaches nothing.

#include <sqlite3ext.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

SQLITE_EXTENSION_INIT1

namespace {

using WindowSet = std::unordered_map<std::string, std::vector<double>>;

std::string key_of(sqlite3_value* _v) {
  const auto* text = sqlite3_value_text(_v);
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_value_bytes(_v)));
}

bool is_null(sqlite3_value* _v) {
  return sqlite3_value_type(_v) == SQLITE_NULL;
}

WindowSet* set_of(sqlite3_context* _ctx) {
  return static_cast<WindowSet*>(sqlite3_user_data(_ctx));
}

void build_step(sqlite3_context* _ctx, int, sqlite3_value** _argv) {
  if (is_null(_argv[0]) || is_null(_argv[1])) {
    return;
  }
  (*set_of(_ctx))[key_of(_argv[0])].push_back(sqlite3_value_double(_argv[1]));
}

void build_final(sqlite3_context* _ctx) {
  for (auto& [key, stamps] : *set_of(_ctx)) {
    std::sort(stamps.begin(), stamps.end());
  }
  sqlite3_result_int64(_ctx, static_cast<sqlite3_int64>(set_of(_ctx)->size()));
}

void reaches(sqlite3_context* _ctx, int, sqlite3_value** _argv) {
  if (is_null(_argv[0]) || is_null(_argv[1])) {
    sqlite3_result_int(_ctx, 0);
    return;
  }
  const auto it = set_of(_ctx)->find(key_of(_argv[0]));
  if (it == set_of(_ctx)->end()) {
    sqlite3_result_int(_ctx, 0);
    return;
  }
  const double x = sqlite3_value_double(_argv[1]);
  const double memory = sqlite3_value_double(_argv[2]);
  const auto p = std::lower_bound(it->second.begin(), it->second.end(), x);
  sqlite3_result_int(_ctx, p != it->second.end() && *p - memory < x ? 1 : 0);
}

void clear(sqlite3_context* _ctx, int, sqlite3_value**) {
  set_of(_ctx)->clear();
  sqlite3_result_null(_ctx);
}

void destroy(void* _set) { delete static_cast<WindowSet*>(_set); }

}  // namespace

extern "C" int sqlite3_windowset_init(sqlite3* _db, char**,
                                      const sqlite3_api_routines* _api) {
  SQLITE_EXTENSION_INIT2(_api);
  auto* set = new WindowSet();
  // The set belongs to the connection: the last function dropped frees it.
  int rc = sqlite3_create_function_v2(_db, "window_set_clear", 0, SQLITE_UTF8,
                                      set, clear, nullptr, nullptr, destroy);
  if (rc != SQLITE_OK) {
    return rc;
  }
  rc = sqlite3_create_function_v2(_db, "window_set_build", 2, SQLITE_UTF8, set,
                                  nullptr, build_step, build_final, nullptr);
  if (rc != SQLITE_OK) {
    return rc;
  }
  return sqlite3_create_function_v2(_db, "window_set_reaches", 3, SQLITE_UTF8,
                                    set, reaches, nullptr, nullptr, nullptr);
}
