// The loadable SQLite extension "kelto_sqlite": every function that the
// scripts of the "sqlite3" dialect call and SQLite lacks, so that a script
// runs in any SQLite program after one load:
//
//   sqlite3 shell:  .load build/lib/kelto_sqlite
//   Python:         conn.enable_load_extension(True)
//                   conn.load_extension("build/lib/kelto_sqlite")
//
// The definitions follow the engine's: a NULL text is the single word
// "NULL", words are cut at the same 22 separator bytes and lower-cased in
// ASCII only; NULL and infinite values take no part in an aggregate; the
// counts, FIRST, LAST and the age-based functions give 0.0 over no usable
// value, the others NULL; a result that is not a finite number is NULL (the
// features table turns NULL into 0.0 as the engine turns NaN into 0.0).
// FIRST(x, ts, n) and LAST(x, ts, n) take the first and the last row in the
// order of time and row number n (the engine's row order of the peripheral
// table); FIRST(x, ts) and LAST(x, ts) break ties by the row fed first.
// window_reaches(table, key column, time stamp column, key, time stamp,
// memory) tells the staging of a peripheral table which rows some
// population row's window reaches.
//
// The scripts convert time stamps with unixepoch(), which needs SQLite 3.38
// or later.
//
// Built without the sanitizers, so that a program built without them (the
// sqlite3 shell) can load it.

#include <sqlite3ext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "schema/enums/AggregationTable.hpp"

SQLITE_EXTENSION_INIT1

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using schema::enums::Aggregation;
using schema::enums::kAggregationTable;

/// The name the scripts call a kind of the aggregation table by: its name
/// with "_" for each space.
std::string function_name(const char* _kind) {
  std::string name = _kind;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// ----------------------------------------------------------------------------
// Words

/// The bytes at which a text is cut into words.
bool is_separator(const char _c) {
  constexpr std::string_view separators = " ;,.!?-|\t\"\v\f\r\n%'()[]{}";
  return separators.find(_c) != std::string_view::npos;
}

/// The words of a text: a NULL text is the single word "NULL"; otherwise
/// ASCII upper-case letters are lowered and empty pieces dropped.
std::vector<std::string> words_of(sqlite3_value* _text) {
  if (sqlite3_value_type(_text) == SQLITE_NULL) {
    return {"NULL"};
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(_text));
  const auto size = static_cast<size_t>(sqlite3_value_bytes(_text));
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    if (is_separator(c)) {
      if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
      continue;
    }
    word.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a')
                                          : c);
  }
  if (!word.empty()) {
    words.push_back(std::move(word));
  }
  return words;
}

void result_text(sqlite3_context* _ctx, const std::string& _text) {
  sqlite3_result_text(_ctx, _text.data(), static_cast<int>(_text.size()),
                      SQLITE_TRANSIENT);
}

void contains(sqlite3_context* _ctx, int, sqlite3_value** _argv) {
  if (sqlite3_value_type(_argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(_ctx);
    return;
  }
  const auto* bytes =
      reinterpret_cast<const char*>(sqlite3_value_text(_argv[1]));
  const std::string keyword(bytes,
                            static_cast<size_t>(sqlite3_value_bytes(_argv[1])));
  const auto words = words_of(_argv[0]);
  const bool found =
      std::find(words.begin(), words.end(), keyword) != words.end();
  sqlite3_result_int(_ctx, found ? 1 : 0);
}

void get_word(sqlite3_context* _ctx, int, sqlite3_value** _argv) {
  if (sqlite3_value_type(_argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(_ctx);
    return;
  }
  const auto i = sqlite3_value_int64(_argv[1]);
  const auto words = words_of(_argv[0]);
  if (i < 1 || i > static_cast<std::int64_t>(words.size())) {
    sqlite3_result_null(_ctx);
    return;
  }
  result_text(_ctx, words[static_cast<size_t>(i - 1)]);
}

void num_words(sqlite3_context* _ctx, int, sqlite3_value** _argv) {
  sqlite3_result_int64(_ctx,
                       static_cast<sqlite3_int64>(words_of(_argv[0]).size()));
}

void email_domain(sqlite3_context* _ctx, int, sqlite3_value** _argv) {
  if (sqlite3_value_type(_argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(_ctx);
    return;
  }
  const auto* bytes =
      reinterpret_cast<const char*>(sqlite3_value_text(_argv[0]));
  const std::string text(bytes,
                         static_cast<size_t>(sqlite3_value_bytes(_argv[0])));
  const auto at = text.find('@');
  if (at == std::string::npos || text.find('.', at) == std::string::npos) {
    sqlite3_result_null(_ctx);
    return;
  }
  result_text(_ctx, text.substr(at));
}

// ----------------------------------------------------------------------------
// The windows of the population

struct TextHash {
  using is_transparent = void;
  size_t operator()(const std::string_view _text) const {
    return std::hash<std::string_view>{}(_text);
  }
};

/// The time stamps of a table's rows by join key, each list sorted. A key
/// with a time stamp that is no number reaches every row of its key.
struct Windows {
  std::unordered_map<std::string, std::vector<double>, TextHash,
                     std::equal_to<>>
      stamps_;
  std::set<std::string, std::less<>> unbounded_;
};

std::string_view text_of(sqlite3_value* _value) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(_value));
  return {bytes, static_cast<size_t>(sqlite3_value_bytes(_value))};
}

bool is_number(const int _type) {
  return _type == SQLITE_INTEGER || _type == SQLITE_FLOAT;
}

std::string quote_identifier(const std::string_view _name) {
  std::string quoted = "\"";
  for (const char c : _name) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + "\"";
}

/// Reads the key and the time stamp of every row of a table; NULL in
/// either reaches nothing. An empty text on success, else the error.
std::string read_windows(sqlite3* _db, const std::string_view _table,
                         const std::string_view _key,
                         const std::string_view _time_stamp,
                         Windows* _windows) {
  // Qualified names: SQLite reads a quoted name that is no column as a
  // text, which would make every time stamp a text.
  const auto sql = "SELECT w." + quote_identifier(_key) + ", w." +
                   quote_identifier(_time_stamp) + " FROM " +
                   quote_identifier(_table) + " AS w";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return "window_reaches: could not read the windows (" + sql +
           "): " + sqlite3_errmsg(_db);
  }
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const int key_type = sqlite3_column_type(stmt, 0);
    const int time_type = sqlite3_column_type(stmt, 1);
    if (key_type == SQLITE_NULL || time_type == SQLITE_NULL) {
      continue;
    }
    std::string key(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                    static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    if (!is_number(time_type)) {
      _windows->unbounded_.insert(std::move(key));
      continue;
    }
    _windows->stamps_[std::move(key)].push_back(sqlite3_column_double(stmt, 1));
  }
  std::string error;
  if (rc != SQLITE_DONE) {
    error = "window_reaches: could not read the windows (" + sql +
            "): " + sqlite3_errmsg(_db);
  }
  sqlite3_finalize(stmt);
  for (auto& [key, stamps] : _windows->stamps_) {
    std::sort(stamps.begin(), stamps.end());
  }
  return error;
}

/// Whether a row of key _key and time stamp _x lies in a window: the
/// same key (the same bytes as text) and a time stamp p with x <= p and
/// x > p - memory, computed in doubles as the join computes them. The
/// smallest p >= x decides, since p - memory grows with p.
bool reaches(const Windows& _windows, sqlite3_value* _key, sqlite3_value* _x,
             const double _memory) {
  if (sqlite3_value_type(_key) == SQLITE_NULL ||
      sqlite3_value_type(_x) == SQLITE_NULL) {
    return false;
  }
  const auto key = text_of(_key);
  if (_windows.unbounded_.contains(key)) {
    return true;
  }
  const auto it = _windows.stamps_.find(key);
  if (it == _windows.stamps_.end()) {
    return false;
  }
  // A time stamp that is no number compares as a text: kept.
  if (!is_number(sqlite3_value_type(_x))) {
    return true;
  }
  const double x = sqlite3_value_double(_x);
  const auto p = std::lower_bound(it->second.begin(), it->second.end(), x);
  return p != it->second.end() && *p - _memory < x;
}

/// window_reaches(table, key column, time stamp column, key, time stamp,
/// memory): 1 when the row (key, time stamp) lies in the window of some row
/// of the table, else 0. The staging of a peripheral table keeps only such
/// rows. The table is read on the first call of a statement and kept with
/// the first argument, a constant.
void window_reaches(sqlite3_context* _ctx, int, sqlite3_value** _argv) {
  for (int i = 0; i < 3; ++i) {
    if (sqlite3_value_type(_argv[i]) != SQLITE_TEXT) {
      sqlite3_result_error(_ctx,
                           "window_reaches: the table, its join key and its "
                           "time stamp are named by texts",
                           -1);
      return;
    }
  }
  if (!is_number(sqlite3_value_type(_argv[5]))) {
    sqlite3_result_error(_ctx, "window_reaches: the memory is a number", -1);
    return;
  }
  auto* windows = static_cast<Windows*>(sqlite3_get_auxdata(_ctx, 0));
  std::unique_ptr<Windows> read;
  if (!windows) {
    read = std::make_unique<Windows>();
    const auto error =
        read_windows(sqlite3_context_db_handle(_ctx), text_of(_argv[0]),
                     text_of(_argv[1]), text_of(_argv[2]), read.get());
    if (!error.empty()) {
      sqlite3_result_error(_ctx, error.c_str(), -1);
      return;
    }
    windows = read.get();
  }
  sqlite3_result_int(_ctx, reaches(*windows, _argv[3], _argv[4],
                                   sqlite3_value_double(_argv[5]))
                               ? 1
                               : 0);
  // SQLite may drop the set at once (then the next call reads it again):
  // nothing reads it after this.
  if (read) {
    sqlite3_set_auxdata(_ctx, 0, read.release(),
                        [](void* _p) { delete static_cast<Windows*>(_p); });
  }
}

// ----------------------------------------------------------------------------
// Reductions over a list of finite values

double mean(const std::vector<double>& _x) {
  if (_x.empty()) {
    return kNaN;
  }
  double sum = 0.0;
  for (const double x : _x) {
    sum += x;
  }
  return sum / static_cast<double>(_x.size());
}

bool all_equal(const std::vector<double>& _x) {
  return std::all_of(_x.begin(), _x.end(),
                     [&](const double x) { return x == _x.front(); });
}

/// Population variance; each term is divided by n before it is added.
double variance(const std::vector<double>& _x) {
  if (_x.empty()) {
    return kNaN;
  }
  if (all_equal(_x)) {
    return 0.0;  // whatever the rounding of the mean
  }
  const double m = mean(_x);
  const auto n = static_cast<double>(_x.size());
  double var = 0.0;
  for (const double x : _x) {
    var += (x - m) * (x - m) / n;
  }
  return var;
}

/// The mean of z to the given power, z the standardised value.
double standardised_moment(const std::vector<double>& _x, const int _power) {
  if (_x.empty()) {
    return kNaN;
  }
  if (_x.size() == 1 || all_equal(_x)) {
    return 0.0;
  }
  const double m = mean(_x);
  const double sd = std::sqrt(variance(_x));
  const auto n = static_cast<double>(_x.size());
  double sum = 0.0;
  for (const double x : _x) {
    sum += std::pow((x - m) / sd, _power) / n;
  }
  return sum;
}

double count_around_mean(const std::vector<double>& _x, const bool _above) {
  if (_x.size() < 2 || all_equal(_x)) {
    return 0.0;
  }
  // Farther from the mean than the rounding of a sum can take a value (the
  // engine sums in another order), as the engine counts.
  const double m = mean(_x);
  const auto [lo, hi] = std::minmax_element(_x.begin(), _x.end());
  const double margin = 1e-10 * (std::abs(*lo) + std::abs(*hi));
  return static_cast<double>(std::count_if(_x.begin(), _x.end(), [&](double x) {
    return (_above ? x - m : m - x) > margin;
  }));
}

double count_distinct(const std::vector<double>& _x) {
  std::set<double> distinct;
  for (const double x : _x) {
    distinct.insert(x == 0.0 ? 0.0 : x);  // 0.0 and -0.0 are one value
  }
  return static_cast<double>(distinct.size());
}

std::vector<double> sorted(std::vector<double> _x) {
  std::sort(_x.begin(), _x.end());
  return _x;
}

double median(const std::vector<double>& _x) {
  if (_x.empty()) {
    return kNaN;
  }
  const auto s = sorted(_x);
  const size_t n = s.size();
  return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2.0;
}

double quantile(const std::vector<double>& _x, const double _q) {
  if (_x.empty()) {
    return kNaN;
  }
  const auto s = sorted(_x);
  const double p = _q * static_cast<double>(s.size() - 1);
  const auto i = static_cast<size_t>(p);
  if (i == s.size() - 1) {
    return s[i];
  }
  const double frac = p - static_cast<double>(i);
  return (1.0 - frac) * s[i] + frac * s[i + 1];
}

/// The most frequent value, the smallest among equally frequent ones.
double mode(const std::vector<double>& _x) {
  if (_x.empty()) {
    return kNaN;
  }
  std::map<double, size_t> counts;
  for (const double x : _x) {
    ++counts[x == 0.0 ? 0.0 : x];
  }
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > best->second) {
      best = it;
    }
  }
  return best->first;
}

double count_extreme(const std::vector<double>& _x, const bool _max) {
  if (_x.empty()) {
    return 0.0;
  }
  const double extreme = _max ? *std::max_element(_x.begin(), _x.end())
                              : *std::min_element(_x.begin(), _x.end());
  return static_cast<double>(std::count(_x.begin(), _x.end(), extreme));
}

// ----------------------------------------------------------------------------
// Reductions over (position, value) pairs with finite values

using Pairs = std::vector<std::pair<double, double>>;

/// The value at the smallest (or largest) position. Where the rows carry
/// their numbers (_rows, parallel to _p) a tie goes to the smallest (the
/// largest) row number: the first and the last row in the order of time and
/// row number. Without them a tie goes to the pair fed first.
double first_last(const Pairs& _p, const std::vector<double>& _rows,
                  const bool _first) {
  if (_p.empty()) {
    return 0.0;
  }
  const bool numbered = _rows.size() == _p.size();
  size_t best = 0;
  for (size_t i = 1; i < _p.size(); ++i) {
    const double t = _p[i].first;
    const double b = _p[best].first;
    const bool wins_tie =
        numbered && (_first ? _rows[i] < _rows[best] : _rows[i] > _rows[best]);
    if ((_first ? t < b : t > b) || (t == b && wins_tie)) {
      best = i;
    }
  }
  return _p[best].second;
}

/// As the engine weighs: a weight whose exponent lies below -745.13 is zero;
/// where the newest pair's weight is not a normal double, every weight is
/// taken relative to it, so that the subnormal weights of pairs over a
/// thousand half-lives old do not lose their bits.
double ewma(const Pairs& _p, const double _half_life) {
  if (_p.empty()) {
    return 0.0;
  }
  constexpr double kLeastExponent = -745.13;
  const auto exponent = [_half_life](const double _age) {
    return _age * (-std::log(2.0)) / _half_life;
  };
  double newest = -std::numeric_limits<double>::infinity();
  for (const auto& pair : _p) {
    newest = std::max(newest, exponent(pair.first));
  }
  const double shift =
      newest >= kLeastExponent &&
              std::exp(newest) < std::numeric_limits<double>::min()
          ? newest
          : 0.0;
  double weighted = 0.0;
  double weights = 0.0;
  for (const auto& [age, value] : _p) {
    const double e = exponent(age);
    if (e < kLeastExponent) {
      continue;
    }
    const double w = std::exp(e - shift);
    weighted += w * value;
    weights += w;
  }
  return weights == 0.0 ? kNaN : weighted / weights;
}

/// The position of the largest (smallest) value; among equal values the
/// largest position when _oldest is set, else the smallest.
double time_since_optimum(const Pairs& _p, const bool _maximum,
                          const bool _oldest) {
  if (_p.empty()) {
    return 0.0;
  }
  auto best = _p.begin();
  for (auto it = _p.begin(); it != _p.end(); ++it) {
    const bool better =
        _maximum ? it->second > best->second : it->second < best->second;
    const bool tie_wins =
        it->second == best->second &&
        (_oldest ? it->first > best->first : it->first < best->first);
    if (better || tie_wins) {
      best = it;
    }
  }
  return best->first;
}

/// The least-squares line of value over position, read at position 0.
double trend(const Pairs& _p) {
  if (_p.empty()) {
    return 0.0;
  }
  const auto n = static_cast<double>(_p.size());
  double x_mean = 0.0;
  double v_mean = 0.0;
  for (const auto& [x, v] : _p) {
    x_mean += x;
    v_mean += v;
  }
  x_mean /= n;
  v_mean /= n;
  double sxx = 0.0;
  double sxv = 0.0;
  for (const auto& [x, v] : _p) {
    sxx += (x - x_mean) * (x - x_mean);
    sxv += (v - v_mean) * (x - x_mean);
  }
  if (sxx == 0.0) {
    return v_mean;
  }
  return v_mean - sxv / sxx * x_mean;
}

// ----------------------------------------------------------------------------
// The aggregate functions as SQLite sees them

/// One aggregate function: reduces either the values or the pairs it was fed.
struct Aggregate {
  std::string name_;
  std::function<double(const std::vector<double>&)> values_;
  std::function<double(const Pairs&, const std::vector<double>&)> pairs_;
  /// Whether a third argument, the row number that breaks ties, is taken.
  bool numbered_ = false;
};

/// What one group has been fed so far.
struct Group {
  std::vector<double> values_;
  Pairs pairs_;
  /// The row numbers of the pairs, when the call passes them.
  std::vector<double> rows_;
};

const Aggregate& aggregate_of(sqlite3_context* _ctx) {
  return *static_cast<const Aggregate*>(sqlite3_user_data(_ctx));
}

/// The group of this call; created on the first step.
Group* group_of(sqlite3_context* _ctx, const bool _create) {
  auto** slot = static_cast<Group**>(
      sqlite3_aggregate_context(_ctx, _create ? sizeof(Group*) : 0));
  if (slot == nullptr) {
    return nullptr;
  }
  if (*slot == nullptr && _create) {
    *slot = new Group();
  }
  return *slot;
}

enum class Reading { kNull, kNumber, kNotANumber };

/// Reads a number; text counts only when it is a number as a whole.
Reading read_number(sqlite3_value* _value, double* _out) {
  switch (sqlite3_value_numeric_type(_value)) {
    case SQLITE_NULL:
      return Reading::kNull;
    case SQLITE_INTEGER:
      *_out = static_cast<double>(sqlite3_value_int64(_value));
      return Reading::kNumber;
    case SQLITE_FLOAT:
      *_out = sqlite3_value_double(_value);
      return Reading::kNumber;
    default:
      return Reading::kNotANumber;
  }
}

/// Reads argument _i; false (with the statement's error set) when it is no
/// number, true otherwise. *_usable tells whether it is a finite number.
bool read_argument(sqlite3_context* _ctx, sqlite3_value** _argv, const int _i,
                   double* _out, bool* _usable) {
  const auto reading = read_number(_argv[_i], _out);
  if (reading == Reading::kNotANumber) {
    const auto* text =
        reinterpret_cast<const char*>(sqlite3_value_text(_argv[_i]));
    const std::string message = aggregate_of(_ctx).name_ + ": '" +
                                std::string(text ? text : "") +
                                "' is not a number.";
    sqlite3_result_error(_ctx, message.c_str(), -1);
    return false;
  }
  *_usable = reading == Reading::kNumber && std::isfinite(*_out);
  return true;
}

void step(sqlite3_context* _ctx, int _argc, sqlite3_value** _argv) {
  double value = 0.0;
  bool usable = false;
  if (!read_argument(_ctx, _argv, 0, &value, &usable)) {
    return;
  }
  if (_argc == 1) {
    auto* group = group_of(_ctx, true);
    if (group == nullptr) {
      sqlite3_result_error_nomem(_ctx);
      return;
    }
    if (usable) {
      group->values_.push_back(value);
    }
    return;
  }
  double position = 0.0;
  bool position_finite = false;
  if (!read_argument(_ctx, _argv, 1, &position, &position_finite)) {
    return;
  }
  const bool position_known = sqlite3_value_type(_argv[1]) != SQLITE_NULL;
  double row = 0.0;
  bool row_finite = false;
  if (_argc == 3 && !read_argument(_ctx, _argv, 2, &row, &row_finite)) {
    return;
  }
  auto* group = group_of(_ctx, true);
  if (group == nullptr) {
    sqlite3_result_error_nomem(_ctx);
    return;
  }
  if (usable && position_known) {
    group->pairs_.emplace_back(position, value);
    if (_argc == 3) {
      // A row without a number ranks after every numbered one.
      group->rows_.push_back(
          row_finite ? row : std::numeric_limits<double>::infinity());
    }
  }
}

void finish(sqlite3_context* _ctx) {
  const auto& aggregate = aggregate_of(_ctx);
  Group* group = group_of(_ctx, false);
  const Group empty;
  const Group& fed = group ? *group : empty;
  const double result = aggregate.values_
                            ? aggregate.values_(fed.values_)
                            : aggregate.pairs_(fed.pairs_, fed.rows_);
  delete group;
  if (std::isfinite(result)) {
    sqlite3_result_double(_ctx, result);
  } else {
    sqlite3_result_null(_ctx);
  }
}

Aggregate on_values(std::string _name,
                    std::function<double(const std::vector<double>&)> _f) {
  return Aggregate{std::move(_name), std::move(_f), nullptr};
}

Aggregate on_pairs(std::string _name, std::function<double(const Pairs&)> _f) {
  return Aggregate{
      std::move(_name), nullptr,
      [f = std::move(_f)](const Pairs& _p, const std::vector<double>&) {
        return f(_p);
      }};
}

Aggregate on_numbered_pairs(
    std::string _name,
    std::function<double(const Pairs&, const std::vector<double>&)> _f) {
  return Aggregate{std::move(_name), nullptr, std::move(_f), true};
}

/// Every aggregate function, one entry each; lives as long as the program,
/// since SQLite keeps pointers to the entries.
const std::vector<Aggregate>& aggregates() {
  static const std::vector<Aggregate> all = [] {
    std::vector<Aggregate> a;
    a.push_back(on_values("COUNT_ABOVE_MEAN", [](const auto& x) {
      return count_around_mean(x, true);
    }));
    a.push_back(on_values("COUNT_BELOW_MEAN", [](const auto& x) {
      return count_around_mean(x, false);
    }));
    a.push_back(on_values("COUNT_DISTINCT_OVER_COUNT", [](const auto& x) {
      return x.empty() ? kNaN
                       : count_distinct(x) / static_cast<double>(x.size());
    }));
    a.push_back(on_values(
        "KURTOSIS", [](const auto& x) { return standardised_moment(x, 4); }));
    a.push_back(on_values("MEDIAN", median));
    a.push_back(on_values("MODE", mode));
    a.push_back(on_values(
        "NUM_MAX", [](const auto& x) { return count_extreme(x, true); }));
    a.push_back(on_values(
        "NUM_MIN", [](const auto& x) { return count_extreme(x, false); }));
    // The percentiles of the aggregation table (MEDIAN, above, has its own
    // definition between the two middle values).
    for (const auto& row : kAggregationTable) {
      if (!std::isnan(row.quantile) &&
          std::string(row.name) !=
              schema::enums::describe(Aggregation::median).name) {
        a.push_back(on_values(
            function_name(row.name),
            [q = row.quantile](const auto& x) { return quantile(x, q); }));
      }
    }
    a.push_back(on_values(
        "SKEW", [](const auto& x) { return standardised_moment(x, 3); }));
    a.push_back(on_values(
        "STDDEV", [](const auto& x) { return std::sqrt(variance(x)); }));
    a.push_back(on_values("VAR", variance));
    a.push_back(on_values("VARIATION_COEFFICIENT", [](const auto& x) {
      const double m = mean(x);
      return (std::isnan(m) || m == 0.0) ? kNaN : variance(x) / m;
    }));

    a.push_back(on_numbered_pairs(
        "FIRST", [](const Pairs& p, const std::vector<double>& r) {
          return first_last(p, r, true);
        }));
    a.push_back(on_numbered_pairs(
        "LAST", [](const Pairs& p, const std::vector<double>& r) {
          return first_last(p, r, false);
        }));
    // The exponentially weighted averages of the aggregation table.
    for (const auto& row : kAggregationTable) {
      if (!std::isnan(row.half_life)) {
        a.push_back(on_pairs(
            function_name(row.name),
            [h = row.half_life](const Pairs& p) { return ewma(p, h); }));
      }
    }
    a.push_back(on_pairs("TIME_SINCE_FIRST_MAXIMUM", [](const Pairs& p) {
      return time_since_optimum(p, true, true);
    }));
    a.push_back(on_pairs("TIME_SINCE_FIRST_MINIMUM", [](const Pairs& p) {
      return time_since_optimum(p, false, true);
    }));
    a.push_back(on_pairs("TIME_SINCE_LAST_MAXIMUM", [](const Pairs& p) {
      return time_since_optimum(p, true, false);
    }));
    a.push_back(on_pairs("TIME_SINCE_LAST_MINIMUM", [](const Pairs& p) {
      return time_since_optimum(p, false, false);
    }));
    a.push_back(on_pairs("TREND", trend));
    return a;
  }();
  return all;
}

using ScalarFunction = void (*)(sqlite3_context*, int, sqlite3_value**);

struct Scalar {
  const char* name_;
  int nargs_;
  ScalarFunction f_;
};

constexpr Scalar kScalars[] = {{"contains", 2, contains},
                               {"get_word", 2, get_word},
                               {"num_words", 1, num_words},
                               {"email_domain", 1, email_domain}};

}  // namespace

#ifdef _WIN32
__declspec(dllexport)
#endif
    extern "C" int sqlite3_extension_init(sqlite3* _db, char** _error,
                                          const sqlite3_api_routines* _api) {
  SQLITE_EXTENSION_INIT2(_api);
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  const auto fail = [&](const std::string& _name) {
    const std::string message = "kelto_sqlite: could not register '" + _name +
                                "': " + sqlite3_errmsg(_db);
    *_error = sqlite3_mprintf("%s", message.c_str());
    return SQLITE_ERROR;
  };
  for (const auto& s : kScalars) {
    if (sqlite3_create_function_v2(_db, s.name_, s.nargs_, flags, nullptr, s.f_,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
      return fail(s.name_);
    }
  }
  // It reads a table: not deterministic, and only for the statements of a
  // script, not for views, triggers or schemata.
  if (sqlite3_create_function_v2(
          _db, "window_reaches", 6, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
          window_reaches, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail("window_reaches");
  }
  for (const auto& a : aggregates()) {
    std::vector<int> arities = {a.values_ ? 1 : 2};
    if (a.numbered_) {
      arities.push_back(3);
    }
    for (const int nargs : arities) {
      if (sqlite3_create_function_v2(_db, a.name_.c_str(), nargs, flags,
                                     const_cast<Aggregate*>(&a), nullptr, step,
                                     finish, nullptr) != SQLITE_OK) {
        return fail(a.name_);
      }
    }
  }
  return SQLITE_OK;
}

/// The entry point that SQLite looks for first when the file is loaded by
/// its name ("kelto_sqlite" gives "sqlite3_keltosqlite_init").
extern "C" int sqlite3_keltosqlite_init(sqlite3* _db, char** _error,
                                        const sqlite3_api_routines* _api) {
  return sqlite3_extension_init(_db, _error, _api);
}
