// The SQLite3 dialect's tables beside the staging tables: the indices of a
// staging table and the text splitter's word tables.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "schema/ColumnDescription.hpp"
#include "transpilation/SQLGenerator.hpp"
#include "transpilation/SQLiteFamily.hpp"

namespace transpilation {

std::string SQLiteFamily::create_indices(const std::string& _table_name,
                                         const schema::Schema& _schema) const {
  std::string sql;
  const auto index = [&](const std::string& _column) {
    const auto colname = make_staging_table_colname(_column);
    const auto index_name = _table_name + "__" + colname;
    sql += "DROP INDEX IF EXISTS " + quote(index_name) + ";\n";
    sql += "CREATE INDEX " + quote(index_name) + " ON " + quote(_table_name) +
           " (" + quote(colname) + ");\n\n";
  };
  // The upper end of a memory is read by no window (they bound the lower
  // time stamp on both sides): it gets no index.
  std::vector<std::string> stamps;
  for (const auto& ts : _schema.time_stamps_) {
    if (!SQLGenerator::is_memory_bound(ts, _schema.time_stamps_)) {
      stamps.push_back(ts);
    }
  }
  // A feature joins on the key and keeps the rows up to a time stamp: with
  // both in one index SQLite reads only those rows of each key, where the
  // key's index alone made it read all of them (half the time of every
  // feature statement on a generated star schema). A time stamp's own
  // index serves only a join without a key.
  const bool every_join_keyed =
      !_schema.join_keys_.empty() &&
      std::all_of(_schema.join_keys_.begin(), _schema.join_keys_.end(),
                  [](const std::string& _jk) {
                    return SQLGenerator::include_column(_jk);
                  });
  // The index over (join key, time stamp) serves a search by the key
  // alone as well: a key gets an index of its own only without a time
  // stamp.
  for (const auto& jk : _schema.join_keys_) {
    if (SQLGenerator::include_column(jk) && stamps.empty()) {
      index(jk);
    }
  }
  if (!every_join_keyed) {
    for (const auto& ts : stamps) {
      index(ts);
    }
  }
  for (const auto& jk : _schema.join_keys_) {
    if (!SQLGenerator::include_column(jk)) {
      continue;
    }
    for (const auto& ts : stamps) {
      const auto key = make_staging_table_colname(jk);
      const auto time = make_staging_table_colname(ts);
      const auto index_name = _table_name + "__" + key + "__" + time;
      sql += "DROP INDEX IF EXISTS " + quote(index_name) + ";\n";
      sql += "CREATE INDEX " + quote(index_name) + " ON " + quote(_table_name) +
             " (" + quote(key) + ", " + quote(time) + ");\n\n";
    }
  }
  return sql;
}

std::string SQLiteFamily::split_text_fields(
    const std::shared_ptr<schema::ColumnDescription>& _desc,
    const bool _for_mapping) const {
  const auto staging = SQLGenerator::to_upper(
      SQLGenerator::make_staging_table_name(_desc->table_));
  const auto col =
      SQLGenerator::to_lower(make_staging_table_colname(_desc->name_));
  const auto target = staging + "__" + SQLGenerator::to_upper(col);

  std::string sql = drop_table_if_exists(target);
  if (readable_) {
    sql += "SELECT t1.rowid AS " + quote("rownum") + ", value AS " +
           quote(col) + "\n";
    sql += "INTO " + quote(target) + "\n";
    sql += "FROM " + quote(staging) + " t1\n";
    sql += "CROSS APPLY STRING_SPLIT( " + col + ", ' ')\n";
    sql += "WHERE LEN( value ) > 0;\n";
  } else {
    // A missing text is the one word "NULL". The text-field splitter's
    // word table is read by the engine's learners and mappings, which
    // lower-case every word they read, so there it is "null"; a mapping of
    // the text itself keeps it, as the engine's vocabulary does.
    const std::string first = _for_mapping
                                  ? "get_word(field, 1)"
                                  : "CASE WHEN field IS NULL THEN 'null' ELSE "
                                    "get_word(field, 1) END";
    sql += "CREATE TABLE " + quote(target) + " AS\n";
    sql += "WITH RECURSIVE\n";
    sql += "split_text_field(i, field, word, rownum, n) AS (\n";
    sql += "SELECT 1, field, " + first + ", rownum, num_words(field)\n";
    sql += "FROM ( SELECT t1." + quote(col) +
           " AS field, rowid AS rownum FROM " + quote(staging) + " t1 )\n";
    sql += "UNION ALL\n";
    sql +=
        "SELECT i + 1, field, get_word(field, i + 1), rownum, n FROM "
        "split_text_field\n";
    sql += "WHERE i < n\n";
    sql += ")\n";
    sql += "SELECT rownum, word AS " + quote(col) + " FROM split_text_field;\n";
  }
  sql += "\n";
  if (!_for_mapping) {
    sql += "\n";
  }
  return sql;
}

}  // namespace transpilation
