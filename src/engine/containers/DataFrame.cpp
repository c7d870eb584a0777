// The engine's table: a name and typed columns, each filed under one of the
// roles of roles::all.

#include "engine/containers/DataFrame.hpp"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "schema/Macros.hpp"
#include "transpilation/HumanReadableSQLGenerator.hpp"

namespace engine {
namespace containers {

namespace {

// Gives the first match, or null when the name is absent. The pointer goes into the vector, so it
// holds good only until that vector next grows, shrinks or is replaced.
template <class ColumnType>
const ColumnType* find_by_name(const std::vector<ColumnType>& columns,
                               const std::string& name) {
  for (const auto& col : columns) {
    if (col.name() == name) {
      return &col;
    }
  }
  return nullptr;
}

// Erases the first match and reports where it stood. *pos is written only on success;
// remove_column uses it to drop the join-key index at the same position.
template <class ColumnType>
bool remove_by_name(std::vector<ColumnType>* columns, const std::string& name,
                    std::size_t* pos) {
  for (std::size_t i = 0; i < columns->size(); ++i) {
    if ((*columns)[i].name() == name) {
      columns->erase(columns->begin() + static_cast<std::ptrdiff_t>(i));
      *pos = i;
      return true;
    }
  }
  return false;
}

// The word for a role in error messages. "unused" is an alias that float_role maps to the unused
// floats, so it borrows their label; a role the table does not hold becomes plain "column".
std::string role_label(const std::string& role) {
  if (role == util::roles::unused) {
    return std::string(util::roles::find(util::roles::unused_float)->label);
  }
  const auto* known = util::roles::find(role);
  return known ? std::string(known->label) : "column";
}

/// The columns of a role; throws when the role is not known.
template <class ColumnType>
const std::vector<ColumnType>& known_role(
    const std::vector<ColumnType>* columns, const std::string& role) {
  // The role finders also return null for a role of another value type, so asking int_column for
  // the numerical role ends here too.
  if (!columns) {
    throw std::runtime_error("Role '" + role + "' not known!");
  }
  return *columns;
}

/// The first of the role's columns with that name; throws the frame's
/// message when there is none.
template <class ColumnType>
const ColumnType& named_column(const DataFrame& df,
                               const std::vector<ColumnType>& columns,
                               const std::string& name,
                               const std::string& role) {
  const auto* col = find_by_name(columns, name);
  if (!col) {
    df.throw_column_does_not_exist(name, role_label(role));
  }
  return *col;
}

/// Adds one column per vector, named by the names, through _add.
template <class ValueType, class AddType>
void add_each(
    const std::vector<std::string>& names,
    const std::vector<std::shared_ptr<std::vector<ValueType>>>& vectors,
    const AddType& _add) {
  // Checked before the first add, so a mismatch leaves the frame as it was. When an add in the
  // loop throws, the columns added before it stay.
  if (names.size() != vectors.size()) {
    throw std::runtime_error("Expected one name per column.");
  }
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    _add(Column<ValueType>(typename Column<ValueType>::VariantType(vectors[i]),
                           names[i]));
  }
}

}  // namespace

DataFrame::DataFrame(const std::string& name,
                     const std::shared_ptr<Encoding>& categories,
                     const std::shared_ptr<Encoding>& join_keys_encoding,
                     const std::shared_ptr<memmap::Pool>& pool)
    : categories_(categories),
      frozen_(false),
      join_keys_encoding_(join_keys_encoding),
      name_(name),
      pool_(pool) {
  // Stamped at construction, so that fingerprint() has a time to report before the first column
  // arrives.
  update_last_change();
}

// Both encodings stay null here, and codes cannot be decoded until the setters supply them.
DataFrame::DataFrame(const std::shared_ptr<memmap::Pool>& pool)
    : frozen_(false), pool_(pool) {
  update_last_change();
}

DataFrame::~DataFrame() = default;

// ------------------------------------------------------------------------
// Lookup

std::vector<DataFrame::IntColumn>* DataFrame::int_role(
    const std::string& role) {
  // Hands out the address of the member itself: add_int_column compares it with &join_keys_ to
  // learn whether indices have to follow.
  if (role == util::roles::categorical) {
    return &categoricals_;
  }
  if (role == util::roles::join_key) {
    return &join_keys_;
  }
  return nullptr;
}

std::vector<DataFrame::FloatColumn>* DataFrame::float_role(
    const std::string& role) {
  if (role == util::roles::numerical) {
    return &numericals_;
  }
  if (role == util::roles::target) {
    return &targets_;
  }
  if (role == util::roles::time_stamp) {
    return &time_stamps_;
  }
  // Two role names lead to the same vector, while for_each_role visits it once, under
  // unused_float.
  if (role == util::roles::unused || role == util::roles::unused_float) {
    return &unused_floats_;
  }
  return nullptr;
}

std::vector<DataFrame::StringColumn>* DataFrame::string_role(
    const std::string& role) {
  if (role == util::roles::text) {
    return &text_;
  }
  if (role == util::roles::unused_string) {
    return &unused_strings_;
  }
  return nullptr;
}

// The const_cast lets the const lookups use the same role mapping as the add methods; the result
// leaves as a const reference, so nothing is changed through it. An index past the end makes at()
// throw std::out_of_range.
const DataFrame::IntColumn& DataFrame::int_column(const std::string& role,
                                                  std::size_t num) const {
  return known_role(const_cast<DataFrame*>(this)->int_role(role), role).at(num);
}

const DataFrame::FloatColumn& DataFrame::float_column(const std::string& role,
                                                      std::size_t num) const {
  return known_role(const_cast<DataFrame*>(this)->float_role(role), role)
      .at(num);
}

const DataFrame::StringColumn& DataFrame::string_column(const std::string& role,
                                                        std::size_t num) const {
  return known_role(const_cast<DataFrame*>(this)->string_role(role), role)
      .at(num);
}

// Searches the given role only: a column of that name under another role counts as absent and
// gives the frame's own error message.
const DataFrame::IntColumn& DataFrame::int_column(
    const std::string& name, const std::string& role) const {
  return named_column(
      *this, known_role(const_cast<DataFrame*>(this)->int_role(role), role),
      name, role);
}

const DataFrame::FloatColumn& DataFrame::float_column(
    const std::string& name, const std::string& role) const {
  return named_column(
      *this, known_role(const_cast<DataFrame*>(this)->float_role(role), role),
      name, role);
}

const DataFrame::StringColumn& DataFrame::string_column(
    const std::string& name, const std::string& role) const {
  return named_column(
      *this, known_role(const_cast<DataFrame*>(this)->string_role(role), role),
      name, role);
}

std::string DataFrame::role(const std::string& name) const {
  const util::Role* found = nullptr;
  // for_each_role cannot be left early, so the !found test keeps the first match while the
  // remaining roles still pass by.
  for_each_role([&](const util::Role& role, const auto& columns) {
    if (!found && find_by_name(columns, name)) {
      found = &role;
    }
  });
  if (!found) {
    throw_column_does_not_exist(name, "column");
  }
  return std::string(found->name);
}

std::vector<std::string> DataFrame::subroles(const std::string& name) const {
  // The optional tells a column without subroles (an empty vector) from a missing column, which
  // has to throw.
  std::optional<std::vector<std::string>> found;
  for_each_role([&](const util::Role&, const auto& columns) {
    if (!found) {
      if (const auto* c = find_by_name(columns, name)) {
        found = c->subroles();
      }
    }
  });
  if (!found) {
    throw_column_does_not_exist(name, "column");
  }
  return *found;
}

void DataFrame::throw_column_does_not_exist(const std::string& colname,
                                            const std::string& label) const {
  // Generated tables and columns carry markers; the message shows the
  // readable parts, the column as the human-readable dialect writes it.
  const auto [table, column] =
      schema::Macros::parse_table_colname(name_, colname);
  const auto readable =
      transpilation::HumanReadableSQLGenerator().make_staging_table_colname(
          column);
  throw std::runtime_error("Data frame '" + table + "' contains no " + label +
                           " named '" + readable + "'!");
}

// ------------------------------------------------------------------------
// Changing

void DataFrame::check_not_frozen() const {
  // The add methods and remove_column call this before they touch anything. create_indices,
  // update_last_change and the inline setters do not, so they still work on a frozen frame.
  if (frozen_) {
    throw std::runtime_error(
        "The DataFrame has been frozen, so in-place operations are no "
        "longer possible.");
  }
}

// Common end of the three add methods. The first column sets the row count and later ones must
// match it: after one of 3 rows, one of 4 is refused. The length is tested before the old column
// is removed, so a refusal changes nothing.
template <class ColumnType>
void DataFrame::add_column(const ColumnType& col,
                           std::vector<ColumnType>* columns) {
  const auto n = col.nrows();
  if (ncols() > 0 && n != nrows()) {
    throw std::runtime_error("Column '" + col.name() + "' is of length " +
                             std::to_string(n) + ", expected " +
                             std::to_string(nrows()) + ".");
  }
  // Takes out the old column of that name whatever its role: adding "x" as a target removes "x"
  // from the numericals. The new column then goes to the end of its role, not to the old position.
  remove_column(col.name());
  if (pool_ && !col.is_memory_mapped()) {
    // Values made in memory (by a reader, a view, an upload) move into the
    // frame's pool, so that a frame's data live where the engine keeps data.
    auto moved = col.clone(pool_);
    // Set explicitly, so that the column in the pool ends up with the subroles of the one passed
    // in, whatever clone carries over.
    moved.set_subroles(col.subroles());
    columns->push_back(std::move(moved));
    return;
  }
  columns->push_back(col);
}

void DataFrame::add_int_column(const IntColumn& col, const std::string& role) {
  check_not_frozen();
  auto* columns = int_role(role);
  if (!columns) {
    throw std::runtime_error("Role '" + role + "' for int column not known!");
  }
  add_column(col, columns);
  // The new key stands last in join_keys_, and remove_column has already dropped the index of a
  // key it replaces, so one empty index at the end keeps the positions paired. Without it the
  // counts would differ and create_indices would rebuild every index from scratch.
  if (columns == &join_keys_) {
    indices_.emplace_back(pool_);
    create_indices();
  }
  update_last_change();
}

void DataFrame::add_float_column(const FloatColumn& col,
                                 const std::string& role) {
  check_not_frozen();
  auto* columns = float_role(role);
  if (!columns) {
    throw std::runtime_error("Role '" + role + "' for float column not known!");
  }
  // Runs before add_column, so a target with a NaN or infinite value is refused while an existing
  // column of that name is still in place.
  if (columns == &targets_) {
    check_null(col);
  }
  // get_content recognises times among numericals and unused floats by this text in the unit, so a
  // time stamp filed there later with its unit is still shown as a time. The argument is const, so
  // the unit goes on a copy.
  if (columns == &time_stamps_ && col.unit().empty()) {
    auto copy = col;
    copy.set_unit("time stamp");
    add_column(copy, columns);
  } else {
    add_column(col, columns);
  }
  update_last_change();
}

void DataFrame::add_string_column(const StringColumn& col,
                                  const std::string& role) {
  check_not_frozen();
  auto* columns = string_role(role);
  if (!columns) {
    throw std::runtime_error("Role '" + role +
                             "' for string column not known!");
  }
  add_column(col, columns);
  update_last_change();
}

void DataFrame::add_int_vectors(
    const std::vector<std::string>& names,
    const std::vector<std::shared_ptr<std::vector<Int>>>& vectors,
    const std::string& role) {
  // Every vector passes through add_int_column and so gets the frozen, role and length checks; for
  // join keys the indices are brought up to date after each column.
  add_each(names, vectors,
           [&](const IntColumn& col) { add_int_column(col, role); });
}

void DataFrame::add_float_vectors(
    const std::vector<std::string>& names,
    const std::vector<std::shared_ptr<std::vector<Float>>>& vectors,
    const std::string& role) {
  add_each(names, vectors,
           [&](const FloatColumn& col) { add_float_column(col, role); });
}

void DataFrame::add_string_vectors(
    const std::vector<std::string>& names,
    const std::vector<std::shared_ptr<std::vector<strings::String>>>& vectors,
    const std::string& role) {
  add_each(names, vectors,
           [&](const StringColumn& col) { add_string_column(col, role); });
}

bool DataFrame::remove_column(const std::string& name) {
  check_not_frozen();
  std::size_t pos = 0;
  // The || chain stops at the first hit, so at most one column goes. Its order is that of
  // for_each_role, so the column removed is the one whose role role(name) reports.
  const bool removed =
      remove_by_name(&categoricals_, name, &pos) ||
      [&] {
        if (remove_by_name(&join_keys_, name, &pos)) {
          // Later indices must move down with their keys: removing key 1 of 3 brings both key 2
          // and index 2 to position 1. The test covers a frame whose indices are not built yet.
          if (pos < indices_.size()) {
            indices_.erase(indices_.begin() + static_cast<std::ptrdiff_t>(pos));
          }
          return true;
        }
        return false;
      }() ||
      remove_by_name(&numericals_, name, &pos) ||
      remove_by_name(&targets_, name, &pos) ||
      remove_by_name(&text_, name, &pos) ||
      remove_by_name(&time_stamps_, name, &pos) ||
      remove_by_name(&unused_floats_, name, &pos) ||
      remove_by_name(&unused_strings_, name, &pos);
  // A name that was not found leaves the build history and the time stamp alone.
  if (removed) {
    update_last_change();
  }
  return removed;
}

void DataFrame::create_indices() {
  // With differing counts the pairing of indices and keys is lost, so all start again empty. With
  // equal counts the existing indices are kept and only extended.
  if (indices_.size() != join_keys_.size()) {
    indices_.clear();
    for (std::size_t i = 0; i < join_keys_.size(); ++i) {
      indices_.emplace_back(pool_);
    }
  }
  for (std::size_t i = 0; i < join_keys_.size(); ++i) {
    indices_[i].calculate(join_keys_[i]);
  }
}

// Clearing makes the counts differ, which sends create_indices down its rebuilding path. Without
// join keys both counts are 0 and nothing happens.
void DataFrame::recreate_indices() {
  indices_.clear();
  create_indices();
}

// fingerprint() prefers the build history, which would go on describing the frame as it was before
// the change, so it is dropped here. A build history must therefore be set after the last add or
// removal. Poco::Timestamp() is the current time in UTC, which the literal Z in the format states.
void DataFrame::update_last_change() {
  build_history_ = nullptr;
  last_change_ = Poco::DateTimeFormatter::format(Poco::Timestamp(),
                                                 "%Y-%m-%dT%H:%M:%S.%FZ");
}

// ------------------------------------------------------------------------
// Counting, identity, checks

std::size_t DataFrame::nrows() const {
  // One column speaks for all, since add_column refuses differing lengths; which role is asked
  // first does not matter then. A frame without columns has 0 rows.
  if (!unused_floats_.empty()) return unused_floats_[0].nrows();
  if (!unused_strings_.empty()) return unused_strings_[0].nrows();
  if (!join_keys_.empty()) return join_keys_[0].nrows();
  if (!time_stamps_.empty()) return time_stamps_[0].nrows();
  if (!categoricals_.empty()) return categoricals_[0].nrows();
  if (!numericals_.empty()) return numericals_[0].nrows();
  if (!targets_.empty()) return targets_[0].nrows();
  if (!text_.empty()) return text_[0].nrows();
  return 0;
}

std::size_t DataFrame::nbytes() const {
  std::size_t result = 0;
  // 4 and 8 are the widths of Int and Float: 1000 rows take 4000 bytes as a join key and 8000 as a
  // numerical.
  for (const auto& c : categoricals_) result += 4 * c.nrows();
  for (const auto& c : join_keys_) result += 4 * c.nrows();
  for (const auto* role :
       {&numericals_, &targets_, &time_stamps_, &unused_floats_}) {
    for (const auto& c : *role) result += 8 * c.nrows();
  }
  for (const auto* role : {&text_, &unused_strings_}) {
    for (const auto& c : *role) {
      const auto n = c.nrows();
      // Strings count 9 bytes each plus their size: two strings of sizes 2 and 1 give 18 + 3 = 21.
      // The sizes make this a walk over every value.
      result += 9 * n;
      for (std::size_t i = 0; i < n; ++i) {
        result += c[i].size();
      }
    }
  }
  return result;
}

Poco::JSON::Object::Ptr DataFrame::fingerprint() const {
  // Returns the frame's own object, shared through the pointer, so a caller that edits it edits
  // the history. The fallback below is a fresh object on each call.
  if (build_history_) {
    return build_history_;
  }
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("name_", name_);
  obj->set("last_change_", last_change_);
  return obj;
}

void DataFrame::check_null(const FloatColumn& col) {
  const auto n = col.nrows();
  const auto* values = col.data();
  for (std::size_t i = 0; i < n; ++i) {
    // NaN compares false with everything and needs its own test; an absolute value above the
    // largest finite double can only be an infinity.
    if (std::isnan(values[i]) ||
        std::abs(values[i]) > std::numeric_limits<double>::max()) {
      throw std::runtime_error(
          "Values in the target column cannot be NULL or infinite!");
    }
  }
}

// Measures every column against nrows(), which reads just one of them. get_content relies on this
// before it uses one row number for all columns. A frame without columns passes.
void DataFrame::check_plausibility() const {
  const auto n = nrows();
  for_each_role([&](const util::Role&, const auto& columns) {
    for (const auto& c : columns) {
      if (c.nrows() != n) {
        throw std::runtime_error(
            "Something went very wrong during data loading: The number of "
            "rows in different elements of " +
            name_ + " do not match!");
      }
    }
  });
}

}  // namespace containers
}  // namespace engine
