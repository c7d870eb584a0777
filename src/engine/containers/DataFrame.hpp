#ifndef ENGINE_CONTAINERS_DATAFRAME_HPP_
#define ENGINE_CONTAINERS_DATAFRAME_HPP_

// The engine's table: a name and typed columns, each filed under one of the
// roles of roles::all.

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/containers/Column.hpp"
#include "engine/containers/Encoding.hpp"
#include "engine/containers/Index.hpp"
#include "engine/containers/MemmapFwd.hpp"
#include "util/Roles.hpp"
#include "strings/String.hpp"

namespace schema {
struct Schema;
}  // namespace schema

namespace engine {
namespace containers {

/// The engine's table: a name and typed columns, each filed under one of the
/// roles of roles::all. Copies share the column values, the encodings, the
/// pool, the index maps and the build history.
class DataFrame {
 public:
  using Int = std::int32_t;
  using Float = double;
  using IntColumn = Column<Int>;
  using FloatColumn = Column<Float>;
  using StringColumn = Column<strings::String>;
  using IndexType = Index<Int, std::hash<Int>>;

  /// An empty frame with that name, encodings and pool (null: in memory).
  DataFrame(const std::string& name,
            const std::shared_ptr<Encoding>& categories,
            const std::shared_ptr<Encoding>& join_keys_encoding,
            const std::shared_ptr<memmap::Pool>& pool);

  /// An empty frame without name and encodings.
  explicit DataFrame(const std::shared_ptr<memmap::Pool>& pool = nullptr);

  DataFrame(const DataFrame&) = default;
  DataFrame(DataFrame&&) noexcept = default;
  DataFrame& operator=(const DataFrame&) = default;
  DataFrame& operator=(DataFrame&&) noexcept = default;
  ~DataFrame();

  // ----------------------------------------------------------------------
  // Accessors

  const std::string& name() const noexcept { return name_; }
  void set_name(const std::string& name) { name_ = name; }

  const std::shared_ptr<Encoding>& categories() const noexcept {
    return categories_;
  }
  void set_categories(const std::shared_ptr<Encoding>& categories) {
    categories_ = categories;
  }

  const std::shared_ptr<Encoding>& join_keys_encoding() const noexcept {
    return join_keys_encoding_;
  }
  void set_join_keys_encoding(const std::shared_ptr<Encoding>& encoding) {
    join_keys_encoding_ = encoding;
  }

  const std::shared_ptr<memmap::Pool>& pool() const noexcept { return pool_; }

  const std::vector<IntColumn>& categoricals() const noexcept {
    return categoricals_;
  }
  const std::vector<IntColumn>& join_keys() const noexcept {
    return join_keys_;
  }
  const std::vector<FloatColumn>& numericals() const noexcept {
    return numericals_;
  }
  const std::vector<FloatColumn>& targets() const noexcept { return targets_; }
  const std::vector<StringColumn>& text() const noexcept { return text_; }
  const std::vector<FloatColumn>& time_stamps() const noexcept {
    return time_stamps_;
  }
  const std::vector<FloatColumn>& unused_floats() const noexcept {
    return unused_floats_;
  }
  const std::vector<StringColumn>& unused_strings() const noexcept {
    return unused_strings_;
  }

  std::size_t num_categoricals() const noexcept { return categoricals_.size(); }
  std::size_t num_join_keys() const noexcept { return join_keys_.size(); }
  std::size_t num_numericals() const noexcept { return numericals_.size(); }
  std::size_t num_targets() const noexcept { return targets_.size(); }
  std::size_t num_text() const noexcept { return text_.size(); }
  std::size_t num_time_stamps() const noexcept { return time_stamps_.size(); }

  /// The total number of columns over all roles.
  std::size_t ncols() const noexcept {
    return categoricals_.size() + join_keys_.size() + numericals_.size() +
           targets_.size() + text_.size() + time_stamps_.size() +
           unused_floats_.size() + unused_strings_.size();
  }

  const std::vector<IndexType>& indices() const noexcept { return indices_; }

  bool frozen() const noexcept { return frozen_; }
  void freeze() noexcept { frozen_ = true; }

  const std::string& last_change() const noexcept { return last_change_; }

  const Poco::JSON::Object::Ptr& build_history() const noexcept {
    return build_history_;
  }
  void set_build_history(const Poco::JSON::Object::Ptr& build_history) {
    build_history_ = build_history;
  }

  // ----------------------------------------------------------------------
  // Lookup

  /// Calls f(role, columns) for every role of roles::all, in that order,
  /// with the frame's columns of the role.
  template <class F>
  void for_each_role(const F& f) const {
    for_each_role(*this, f);
  }

  /// The column at that index of the role (a role of codes).
  const IntColumn& int_column(const std::string& role, std::size_t num) const;

  /// The column at that index of the role (a role of floats, or "unused"
  /// for the unused floats).
  const FloatColumn& float_column(const std::string& role,
                                  std::size_t num) const;

  /// The column at that index of the role (a role of strings).
  const StringColumn& string_column(const std::string& role,
                                    std::size_t num) const;

  /// The first column of the role with that name.
  const IntColumn& int_column(const std::string& name,
                              const std::string& role) const;
  const FloatColumn& float_column(const std::string& name,
                                  const std::string& role) const;
  const StringColumn& string_column(const std::string& name,
                                    const std::string& role) const;

  /// The role of the first column with that name, in role order.
  std::string role(const std::string& name) const;

  /// The subroles of the first column with that name.
  std::vector<std::string> subroles(const std::string& name) const;

  /// Throws "Data frame '...' contains no <label> named '...'!".
  [[noreturn]] void throw_column_does_not_exist(const std::string& colname,
                                                const std::string& label) const;

  // ----------------------------------------------------------------------
  // Changing (refused on a frozen frame)

  void add_int_column(const IntColumn& col, const std::string& role);
  void add_float_column(const FloatColumn& col, const std::string& role);
  void add_string_column(const StringColumn& col, const std::string& role);

  /// One in-memory column per value vector (shared, not copied).
  void add_int_vectors(
      const std::vector<std::string>& names,
      const std::vector<std::shared_ptr<std::vector<Int>>>& vectors,
      const std::string& role);
  void add_float_vectors(
      const std::vector<std::string>& names,
      const std::vector<std::shared_ptr<std::vector<Float>>>& vectors,
      const std::string& role);
  void add_string_vectors(
      const std::vector<std::string>& names,
      const std::vector<std::shared_ptr<std::vector<strings::String>>>& vectors,
      const std::string& role);

  /// Removes the first column of that name (role order); false when none.
  bool remove_column(const std::string& name);

  /// Brings the join-key indices in line with the join keys. An index
  /// only adds the rows it has not seen: codes changed in place need
  /// recreate_indices.
  void create_indices();

  /// Indexes every join key anew, for codes that were changed in place
  /// (a frame received apart and recoded).
  void recreate_indices();

  /// Clears the build history and stamps the current time.
  void update_last_change();

  // ----------------------------------------------------------------------
  // Counting, identity, checks

  /// The number of rows.
  std::size_t nrows() const;

  /// The size of the values in bytes.
  std::size_t nbytes() const;

  /// The build history, or {"name_", "last_change_"}.
  Poco::JSON::Object::Ptr fingerprint() const;

  /// Fails when a value is NaN or infinite.
  static void check_null(const FloatColumn& col);

  /// Fails when the columns differ in length.
  void check_plausibility() const;

  // ----------------------------------------------------------------------
  // Folder format

  /// Saves the frame as the folder `data_dir` + `name`, written under a
  /// fresh folder in `tmp_dir` and then moved into place.
  void save(const std::string& tmp_dir, const std::string& data_dir,
            const std::string& name) const;

  /// Fills this (new, empty) frame from the folder at `path` (ending in
  /// "/").
  void load(const std::string& path);

  /// The columns of one role: files `path` + `prefix` + 0, 1, ... until the
  /// first that does not exist.
  template <class ColumnType>
  std::vector<ColumnType> load_columns(const std::string& path,
                                       const std::string& prefix) const;

  /// Writes the text into `path` + `fname`, replacing it. Write failures
  /// throw an error naming the file.
  void save_text(const std::string& path, const std::string& fname,
                 const std::string& text) const;

  /// The file's lines joined without line ends; nothing when it cannot be
  /// opened.
  std::optional<std::string> load_textfile(const std::string& path,
                                           const std::string& fname) const;

  // ----------------------------------------------------------------------
  // Inspection

  /// One page of rows as {"draw", "recordsTotal", "recordsFiltered",
  /// "data"}, columns in display order.
  Poco::JSON::Object get_content(int draw, int start, int length) const;

  /// Names, role labels and units in display order.
  std::tuple<std::vector<std::string>, std::vector<std::string>,
             std::vector<std::string>>
  get_headers() const;

  /// The first rows as texts, with a row of "..." when cut short.
  std::vector<std::vector<std::string>> get_rows(int max_rows) const;

  /// The frame as a text table.
  std::string get_string(int max_rows) const;

  /// The frame as an HTML table.
  std::string get_html(int max_rows, int border) const;

  /// The summary the monitor shows.
  Poco::JSON::Object to_monitor() const;

  /// The column names by role.
  Poco::JSON::Object refresh() const;

  /// The column names by role, as the learners take them.
  schema::Schema to_schema(bool separate_discrete) const;

  /// All column names of a schema, role after role ("discrete_" left out).
  static std::vector<std::string> concat_colnames(const schema::Schema& schema);

  // ----------------------------------------------------------------------
  // Whole-frame operations

  /// A new, empty frame with the given name and this frame's encodings and
  /// pool: what builders fill before it replaces a frame.
  DataFrame make_empty(const std::string& name) const;

  /// Adds the rows of another frame with the same columns (matched by name).
  void append(const DataFrame& other);

  /// An independent copy under a new name.
  DataFrame clone(const std::string& name) const;

  /// Reorders the rows by row numbers (out of range: filler values).
  void sort_by_key(const std::vector<std::size_t>& keys);

  /// Keeps the rows whose flag is set.
  void where(const std::vector<bool>& mask);

 private:
  template <class ColumnType>
  void add_column(const ColumnType& col, std::vector<ColumnType>* columns);

  void check_not_frozen() const;

  /// The one place that ties the role table to the frame's members.
  template <class Self, class F>
  static void for_each_role(Self& self, const F& f) {
    f(*util::roles::find(util::roles::categorical), self.categoricals_);
    f(*util::roles::find(util::roles::join_key), self.join_keys_);
    f(*util::roles::find(util::roles::numerical), self.numericals_);
    f(*util::roles::find(util::roles::target), self.targets_);
    f(*util::roles::find(util::roles::text), self.text_);
    f(*util::roles::find(util::roles::time_stamp), self.time_stamps_);
    f(*util::roles::find(util::roles::unused_float), self.unused_floats_);
    f(*util::roles::find(util::roles::unused_string), self.unused_strings_);
  }

  std::vector<IntColumn>* int_role(const std::string& role);
  std::vector<FloatColumn>* float_role(const std::string& role);
  std::vector<StringColumn>* string_role(const std::string& role);

 private:
  /// The build history of a frame a pipeline made; null otherwise.
  Poco::JSON::Object::Ptr build_history_;

  std::vector<IntColumn> categoricals_;

  std::shared_ptr<Encoding> categories_;

  bool frozen_;

  /// One index per join key, at the same positions.
  std::vector<IndexType> indices_;

  std::vector<IntColumn> join_keys_;

  std::shared_ptr<Encoding> join_keys_encoding_;

  /// Time of the last change, ISO 8601 with microseconds, UTC.
  std::string last_change_;

  std::string name_;

  /// Null when the engine runs in memory.
  std::shared_ptr<memmap::Pool> pool_;

  std::vector<FloatColumn> numericals_;

  std::vector<FloatColumn> unused_floats_;

  std::vector<StringColumn> unused_strings_;

  std::vector<FloatColumn> targets_;

  std::vector<StringColumn> text_;

  std::vector<FloatColumn> time_stamps_;
};

}  // namespace containers
}  // namespace engine

#endif  // ENGINE_CONTAINERS_DATAFRAME_HPP_
