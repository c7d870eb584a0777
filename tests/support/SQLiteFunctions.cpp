#include "support/SQLiteFunctions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

/// Population variance; each term is divided by n before it is added.
double variance(const std::vector<double>& _x) {
  if (_x.empty()) {
    return kNaN;
  }
  const double m = mean(_x);
  const auto n = static_cast<double>(_x.size());
  double var = 0.0;
  for (const double x : _x) {
    var += (x - m) * (x - m) / n;
  }
  return var;
}

bool all_equal(const std::vector<double>& _x) {
  return std::all_of(_x.begin(), _x.end(),
                     [&](const double x) { return x == _x.front(); });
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
  const double m = mean(_x);
  return static_cast<double>(std::count_if(
      _x.begin(), _x.end(), [&](double x) { return _above ? x > m : x < m; }));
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

/// The value at the smallest (or largest) position; the first pair wins a tie.
double first_last(const Pairs& _p, const bool _first) {
  if (_p.empty()) {
    return 0.0;
  }
  auto best = _p.begin();
  for (auto it = _p.begin(); it != _p.end(); ++it) {
    if (_first ? it->first < best->first : it->first > best->first) {
      best = it;
    }
  }
  return best->second;
}

double ewma(const Pairs& _p, const double _half_life) {
  if (_p.empty()) {
    return 0.0;
  }
  double weighted = 0.0;
  double weights = 0.0;
  for (const auto& [age, value] : _p) {
    const double w = std::exp(-std::log(2.0) * age / _half_life);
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
  std::function<double(const Pairs&)> pairs_;
};

/// What one group has been fed so far.
struct Group {
  std::vector<double> values_;
  Pairs pairs_;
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
  auto* group = group_of(_ctx, true);
  if (group == nullptr) {
    sqlite3_result_error_nomem(_ctx);
    return;
  }
  if (usable && position_known) {
    group->pairs_.emplace_back(position, value);
  }
}

void finish(sqlite3_context* _ctx) {
  const auto& aggregate = aggregate_of(_ctx);
  Group* group = group_of(_ctx, false);
  const Group empty;
  const Group& fed = group ? *group : empty;
  const double result = aggregate.values_ ? aggregate.values_(fed.values_)
                                          : aggregate.pairs_(fed.pairs_);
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
  return Aggregate{std::move(_name), nullptr, std::move(_f)};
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
    const std::vector<std::pair<std::string, double>> quantiles = {
        {"Q1", 0.01},  {"Q5", 0.05}, {"Q10", 0.1},  {"Q25", 0.25},
        {"Q75", 0.75}, {"Q90", 0.9}, {"Q95", 0.95}, {"Q99", 0.99}};
    for (const auto& [name, q] : quantiles) {
      a.push_back(
          on_values(name, [q = q](const auto& x) { return quantile(x, q); }));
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

    a.push_back(
        on_pairs("FIRST", [](const Pairs& p) { return first_last(p, true); }));
    a.push_back(
        on_pairs("LAST", [](const Pairs& p) { return first_last(p, false); }));
    const std::vector<std::pair<std::string, double>> half_lives = {
        {"EWMA_1S", 1.0},        {"EWMA_1M", 60.0},
        {"EWMA_1H", 3600.0},     {"EWMA_1D", 86400.0},
        {"EWMA_7D", 604800.0},   {"EWMA_30D", 2592000.0},
        {"EWMA_90D", 7776000.0}, {"EWMA_365D", 31536000.0}};
    for (const auto& [name, h] : half_lives) {
      a.push_back(
          on_pairs(name, [h = h](const Pairs& p) { return ewma(p, h); }));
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

void check(sqlite3* _db, const int _rc, const std::string& _name) {
  if (_rc != SQLITE_OK) {
    throw std::runtime_error("Could not register the SQL function '" + _name +
                             "': " + sqlite3_errmsg(_db));
  }
}

}  // namespace

void register_sql_functions(sqlite3* _db) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  for (const auto& s : kScalars) {
    check(_db,
          sqlite3_create_function_v2(_db, s.name_, s.nargs_, flags, nullptr,
                                     s.f_, nullptr, nullptr, nullptr),
          s.name_);
  }
  for (const auto& a : aggregates()) {
    const int nargs = a.values_ ? 1 : 2;
    check(_db,
          sqlite3_create_function_v2(_db, a.name_.c_str(), nargs, flags,
                                     const_cast<Aggregate*>(&a), nullptr, step,
                                     finish, nullptr),
          a.name_);
  }
}

SQLiteTestDatabase::SQLiteTestDatabase() {
  if (sqlite3_open(":memory:", &db_) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("Could not open a database in memory: " + message);
  }
  try {
    register_sql_functions(db_);
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

SQLiteTestDatabase::~SQLiteTestDatabase() { sqlite3_close(db_); }

void SQLiteTestDatabase::execute(const std::string& _script) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, _script.c_str(), nullptr, nullptr, &message) !=
      SQLITE_OK) {
    const std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

std::vector<SQLiteTestDatabase::Row> SQLiteTestDatabase::query(
    const std::string& _sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, _sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db_));
  }
  std::vector<Row> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(
            reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
            static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
      }
    }
    rows.push_back(std::move(row));
  }
  const std::string message = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(message);
  }
  return rows;
}

std::vector<std::optional<double>> SQLiteTestDatabase::column(
    const std::string& _sql) const {
  std::vector<std::optional<double>> values;
  for (const auto& row : query(_sql)) {
    if (row.empty() || !row.front()) {
      values.emplace_back(std::nullopt);
    } else {
      values.emplace_back(std::stod(*row.front()));
    }
  }
  return values;
}

std::vector<std::string> SQLiteTestDatabase::tables() const {
  std::vector<std::string> names;
  for (const auto& row : query("SELECT name FROM sqlite_master WHERE type = "
                               "'table' ORDER BY name")) {
    names.push_back(row.at(0).value_or(""));
  }
  return names;
}

std::vector<std::string> sql_function_names() {
  std::vector<std::string> names;
  for (const auto& s : kScalars) {
    names.emplace_back(s.name_);
  }
  for (const auto& a : aggregates()) {
    names.push_back(a.name_);
  }
  return names;
}

}  // namespace kelto::test
