// Reading a JSON object of columns from its text in one pass.

#include "engine/dataio/JsonColumns.hpp"

#include <Poco/Exception.h>
#include <Poco/JSON/Handler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/SharedPtr.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "util/Roles.hpp"
#include "util/Parser.hpp"

namespace engine {
namespace dataio {

namespace roles = util::roles;

using containers::DataFrame;
using containers::Encoding;

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

/// How a column's values are read.
enum class Kind { codes, floats, texts, time_stamps };

/// One column the schema asks for, and what was read for it.
struct Wanted {
  Kind kind;
  bool seen = false;
  std::vector<std::string> texts;
  std::vector<double> floats;
};

using Columns = std::map<std::string, Wanted, std::less<>>;

/// Receives the parser's events and fills the wanted columns as the values
/// arrive. Anything outside the common form (a value of another type, a
/// nested container, a name seen twice, a number the general path would read
/// differently) marks the text as declined; from then on events are ignored.
class ColumnsHandler : public Poco::JSON::Handler {
 public:
  ColumnsHandler(const std::vector<std::string>& time_formats, Columns* wanted)
      : time_formats_(time_formats), wanted_(wanted) {}

  /// True when the text left the common form somewhere.
  bool declined() const { return declined_; }

  /// True once the top-level object was closed.
  bool complete() const { return complete_; }

  void reset() override {}

  void startObject() override {
    if (declined_) return;
    if (level_ != Level::top || complete_) return decline();
    level_ = Level::object;
  }

  void endObject() override {
    if (declined_) return;
    if (level_ != Level::object || expect_array_) return decline();
    level_ = Level::top;
    complete_ = true;
  }

  void startArray() override {
    if (declined_) return;
    if (level_ != Level::object || !expect_array_) return decline();
    level_ = Level::array;
    expect_array_ = false;
  }

  void endArray() override {
    if (declined_) return;
    if (level_ != Level::array) return decline();
    level_ = Level::object;
  }

  void key(const std::string& name) override {
    if (declined_) return;
    if (level_ != Level::object || expect_array_) return decline();
    expect_array_ = true;
    const auto it = wanted_->find(name);
    if (it == wanted_->end()) {
      // Columns the schema does not ask for are checked, not kept.
      current_ = nullptr;
      if (!others_.emplace(name, true).second) decline();
      return;
    }
    if (it->second.seen) return decline();
    it->second.seen = true;
    current_ = &it->second;
  }

  void null() override {
    if (!in_array()) return;
    if (current_ == nullptr) return;
    if (current_->kind == Kind::floats || current_->kind == Kind::time_stamps) {
      current_->floats.push_back(nan_value);
      return;
    }
    decline();
  }

  void value(int v) override { integer(v); }

  void value(unsigned v) override { integer(v); }

  void value(Poco::Int64 v) override { integer(v); }

  // Integers beyond 64 signed bits are left to the general path.
  void value(Poco::UInt64) override { decline(); }

  void value(double d) override {
    // An overflowing number is no common value.
    if (!std::isfinite(d)) return decline();
    number(d);
  }

  void value(bool) override { decline(); }

  void value(const std::string& text) override {
    if (!in_array()) return;
    if (current_ == nullptr) return;
    switch (current_->kind) {
      case Kind::codes:
      case Kind::texts:
        current_->texts.push_back(text);
        return;
      case Kind::time_stamps: {
        const auto [value, ok] =
            util::Parser::to_time_stamp(text, time_formats_);
        if (!ok) return decline();
        current_->floats.push_back(value);
        return;
      }
      case Kind::floats:
        return decline();
    }
  }

 private:
  enum class Level { top, object, array };

  void decline() { declined_ = true; }

  /// Whether a value may come here; declines when it may not.
  bool in_array() {
    if (declined_) return false;
    if (level_ != Level::array) {
      decline();
      return false;
    }
    return true;
  }

  /// Integers are taken as doubles, as the general path converts them.
  template <class Int>
  void integer(Int v) {
    number(static_cast<double>(v));
  }

  void number(double d) {
    if (!in_array()) return;
    if (current_ == nullptr) return;
    if (current_->kind != Kind::floats) return decline();
    current_->floats.push_back(d);
  }

  const std::vector<std::string>& time_formats_;
  Columns* wanted_;
  std::map<std::string, bool, std::less<>> others_;
  Wanted* current_ = nullptr;
  Level level_ = Level::top;
  bool expect_array_ = false;
  bool complete_ = false;
  bool declined_ = false;
};

/// The columns of the schema by name; false when a name is listed twice.
bool wanted_columns(const schema::Schema& schema, Columns* wanted) {
  bool unique = true;
  const auto add = [&](const std::vector<std::string>& names, Kind kind) {
    for (const auto& name : names) {
      Wanted column;
      column.kind = kind;
      unique = wanted->emplace(name, std::move(column)).second && unique;
    }
  };
  add(schema.categorical_, Kind::codes);
  add(schema.join_keys_, Kind::codes);
  add(schema.numerical_, Kind::floats);
  add(schema.targets_, Kind::floats);
  add(schema.text_, Kind::texts);
  add(schema.time_stamps_, Kind::time_stamps);
  add(schema.unused_floats_, Kind::floats);
  add(schema.unused_strings_, Kind::texts);
  return unique;
}

/// Reads the whole text; no encoding is touched. False when the text is not
/// in the common form.
bool read_columns(std::string_view text,
                  const std::vector<std::string>& time_formats,
                  const schema::Schema& schema, Columns* wanted) {
  if (!wanted_columns(schema, wanted)) {
    return false;
  }
  Poco::SharedPtr<ColumnsHandler> handler(
      new ColumnsHandler(time_formats, wanted));
  Poco::JSON::Parser parser(handler);
  // The parser would cut a string at an escaped NUL; such texts are left to
  // the general path.
  parser.setAllowNullByte(false);
  try {
    parser.parse(std::string(text));
  } catch (const Poco::Exception&) {
    // Malformed texts are worded by the general path.
    return false;
  }
  if (handler->declined() || !handler->complete()) {
    return false;
  }
  // Only targets may be missing.
  for (const auto& [name, col] : *wanted) {
    if (!col.seen && col.kind != Kind::floats) {
      return false;
    }
  }
  for (const auto* names : {&schema.numerical_, &schema.unused_floats_}) {
    for (const auto& name : *names) {
      if (!wanted->at(name).seen) return false;
    }
  }
  return true;
}

void add_codes(const std::vector<std::string>& names, const std::string& role,
               Encoding* encoding, Columns* columns, DataFrame* df) {
  for (const auto& name : names) {
    auto& texts = columns->at(name).texts;
    DataFrame::IntColumn col(df->pool(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      col[i] = (*encoding)[texts[i]];
    }
    texts = std::vector<std::string>();
    col.set_name(name);
    df->add_int_column(col, role);
  }
}

void add_floats(const std::vector<std::string>& names, const std::string& role,
                Columns* columns, DataFrame* df) {
  for (const auto& name : names) {
    auto& wanted = columns->at(name);
    if (!wanted.seen) {
      continue;
    }
    auto& values = wanted.floats;
    DataFrame::FloatColumn col(df->pool(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      col[i] = values[i];
    }
    values = std::vector<double>();
    col.set_name(name);
    df->add_float_column(col, role);
  }
}

void add_texts(const std::vector<std::string>& names, const std::string& role,
               Columns* columns, DataFrame* df) {
  for (const auto& name : names) {
    auto& texts = columns->at(name).texts;
    DataFrame::StringColumn col(df->pool());
    for (const auto& text : texts) {
      col.push_back(strings::String(text));
    }
    texts = std::vector<std::string>();
    col.set_name(name);
    df->add_string_column(col, role);
  }
}

}  // namespace

bool from_json_text(std::string_view text,
                    const std::vector<std::string>& time_formats,
                    const schema::Schema& schema, DataFrame* df) {
  Columns columns;
  if (!read_columns(text, time_formats, schema, &columns)) {
    return false;
  }
  if ((!schema.categorical_.empty() && !df->categories()) ||
      (!schema.join_keys_.empty() && !df->join_keys_encoding())) {
    return false;
  }
  // The same columns in the same order as from_json adds them.
  auto result = df->make_empty(df->name());
  add_codes(schema.categorical_, roles::categorical, df->categories().get(),
            &columns, &result);
  add_codes(schema.join_keys_, roles::join_key, df->join_keys_encoding().get(),
            &columns, &result);
  add_floats(schema.numerical_, roles::numerical, &columns, &result);
  add_floats(schema.targets_, roles::target, &columns, &result);
  add_texts(schema.text_, roles::text, &columns, &result);
  add_floats(schema.time_stamps_, roles::time_stamp, &columns, &result);
  add_floats(schema.unused_floats_, roles::unused_float, &columns, &result);
  add_texts(schema.unused_strings_, roles::unused_string, &columns, &result);
  result.check_plausibility();
  *df = std::move(result);
  return true;
}

}  // namespace dataio
}  // namespace engine
