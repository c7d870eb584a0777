// Building data frames from line readers (CSV files) and JSON objects.

#include "engine/dataio/FrameBuilder.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "helpers/Schema.hpp"
#include "io/CSVReader.hpp"
#include "io/Lines.hpp"
#include "io/Parser.hpp"
#include "jsonutils/JSON.hpp"
#include "engine/containers/Roles.hpp"

namespace engine {
namespace dataio {

namespace roles = containers::roles;

using containers::DataFrame;
using containers::Encoding;
using Int = DataFrame::Int;
using Float = DataFrame::Float;

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

double parse_double(std::string_view field) {
  const auto [value, ok] = io::Parser::to_double(field);
  return ok ? value : nan_value;
}

double parse_time_stamp(std::string_view field,
                        const std::vector<std::string>& time_formats) {
  const auto [value, ok] = io::Parser::to_time_stamp(field, time_formats);
  if (ok) {
    return value;
  }
  return parse_double(field);
}

template <class T>
std::vector<std::shared_ptr<std::vector<T>>> make_vectors(std::size_t n) {
  std::vector<std::shared_ptr<std::vector<T>>> vectors;
  for (std::size_t i = 0; i < n; ++i) {
    vectors.push_back(std::make_shared<std::vector<T>>());
  }
  return vectors;
}

Encoding& require(const std::shared_ptr<Encoding>& encoding) {
  if (!encoding) {
    throw std::runtime_error("The data frame has no encoding.");
  }
  return *encoding;
}

/// Categorical columns (and join keys): each text replaced by its code.
void int_columns_from_json(const Poco::JSON::Object& obj,
                           const std::vector<std::string>& names,
                           const std::string& role, Encoding* encoding,
                           DataFrame* df) {
  if (!encoding && !names.empty()) {
    throw std::runtime_error("The data frame has no encoding.");
  }
  for (const auto& name : names) {
    const auto arr = jsonutils::JSON::get_array(obj, name);
    DataFrame::IntColumn col(df->pool(), arr->size());
    for (std::size_t i = 0; i < arr->size(); ++i) {
      const auto text =
          arr->get(static_cast<unsigned int>(i)).convert<std::string>();
      col[i] = (*encoding)[text];
    }
    col.set_name(name);
    df->add_int_column(col, role);
  }
}

/// Numbers and texts (targets may be missing).
void columns_from_json(const Poco::JSON::Object& obj,
                       const std::vector<std::string>& names,
                       const std::string& role, DataFrame* df) {
  for (const auto& name : names) {
    if (role == roles::target && !obj.has(name)) {
      continue;
    }
    const auto arr = jsonutils::JSON::get_array(obj, name);
    if (role == roles::text || role == roles::unused_string) {
      DataFrame::StringColumn col(df->pool());
      for (std::size_t i = 0; i < arr->size(); ++i) {
        col.push_back(strings::String(
            arr->get(static_cast<unsigned int>(i)).convert<std::string>()));
      }
      col.set_name(name);
      df->add_string_column(col, role);
    } else {
      DataFrame::FloatColumn col(df->pool(), arr->size());
      for (std::size_t i = 0; i < arr->size(); ++i) {
        // JSON has no NaN: a missing number is sent as null.
        const auto& element = arr->get(static_cast<unsigned int>(i));
        col[i] = element.isEmpty() ? nan_value : element.convert<double>();
      }
      col.set_name(name);
      df->add_float_column(col, role);
    }
  }
}

/// Time stamps: texts read with the formats, numbers taken as seconds.
void time_stamps_from_json(const Poco::JSON::Object& obj,
                           const std::vector<std::string>& names,
                           const std::vector<std::string>& time_formats,
                           DataFrame* df) {
  for (const auto& name : names) {
    const auto arr = jsonutils::JSON::get_array(obj, name);
    DataFrame::FloatColumn col(df->pool(), arr->size());
    for (std::size_t i = 0; i < arr->size(); ++i) {
      const auto& element = arr->get(static_cast<unsigned int>(i));
      if (element.isEmpty()) {
        col[i] = nan_value;
        continue;
      }
      const auto [value, ok] = io::Parser::to_time_stamp(
          element.convert<std::string>(), time_formats);
      col[i] = ok ? value : element.convert<double>();
    }
    col.set_name(name);
    df->add_float_column(col, roles::time_stamp);
  }
}

}  // namespace

void from_reader(const std::shared_ptr<io::Reader>& reader,
                 const std::string& source_name, unsigned long skip,
                 const std::vector<std::string>& time_formats,
                 const helpers::Schema& schema, DataFrame* df) {
  const auto colnames = reader->colnames();

  // Which field feeds which loaded column.
  const auto loaded = DataFrame::concat_colnames(schema);
  std::vector<std::size_t> positions;
  positions.reserve(loaded.size());
  for (const auto& name : loaded) {
    std::size_t pos = 0;
    while (pos < colnames.size() && colnames[pos] != name) {
      ++pos;
    }
    if (pos == colnames.size()) {
      throw std::runtime_error("'" + source_name +
                               "' contains no column named '" + name + "'.");
    }
    positions.push_back(pos);
  }

  auto& categories = require(df->categories());
  auto& join_keys_encoding = require(df->join_keys_encoding());

  auto categoricals = make_vectors<Int>(schema.categorical_.size());
  auto join_keys = make_vectors<Int>(schema.join_keys_.size());
  auto numericals = make_vectors<Float>(schema.numerical_.size());
  auto targets = make_vectors<Float>(schema.targets_.size());
  auto text = make_vectors<strings::String>(schema.text_.size());
  auto time_stamps = make_vectors<Float>(schema.time_stamps_.size());
  auto unused_floats = make_vectors<Float>(schema.unused_floats_.size());
  auto unused_strings =
      make_vectors<strings::String>(schema.unused_strings_.size());

  for (unsigned long i = 0; i < skip && !reader->eof(); ++i) {
    reader->next_line();
  }

  io::Lines::for_each(
      reader.get(), colnames.size(), 0,
      [&](const std::vector<std::string>& line) {
        std::size_t k = 0;
        const auto field = [&]() -> const std::string& {
          return line[positions[k++]];
        };

        for (auto& v : categoricals) {
          v->push_back(categories[std::string_view(field())]);
        }
        for (auto& v : join_keys) {
          v->push_back(join_keys_encoding[std::string_view(field())]);
        }
        for (auto& v : numericals) {
          v->push_back(parse_double(field()));
        }
        for (auto& v : targets) {
          v->push_back(parse_double(field()));
        }
        for (auto& v : text) {
          v->push_back(strings::String::parse_null(field()));
        }
        for (auto& v : time_stamps) {
          v->push_back(parse_time_stamp(field(), time_formats));
        }
        for (auto& v : unused_floats) {
          v->push_back(parse_double(field()));
        }
        for (auto& v : unused_strings) {
          v->push_back(strings::String::parse_null(field()));
        }
      });

  auto result = df->make_empty(df->name());
  result.add_int_vectors(schema.categorical_, categoricals, roles::categorical);
  result.add_int_vectors(schema.join_keys_, join_keys, roles::join_key);
  result.add_float_vectors(schema.numerical_, numericals, roles::numerical);
  result.add_float_vectors(schema.targets_, targets, roles::target);
  result.add_string_vectors(schema.text_, text, roles::text);
  result.add_float_vectors(schema.time_stamps_, time_stamps, roles::time_stamp);
  result.add_float_vectors(schema.unused_floats_, unused_floats,
                           roles::unused_float);
  result.add_string_vectors(schema.unused_strings_, unused_strings,
                            roles::unused_string);
  result.check_plausibility();

  *df = std::move(result);
}

void from_csv(const std::optional<std::vector<std::string>>& colnames,
              const std::vector<std::string>& fnames,
              const std::string& quotechar, const std::string& sep,
              unsigned long num_lines_read, unsigned long skip,
              const std::vector<std::string>& time_formats,
              const helpers::Schema& schema, DataFrame* df) {
  if (quotechar.size() != 1) {
    throw std::runtime_error(
        "The quotechar must contain exactly one character!");
  }
  if (sep.size() != 1) {
    throw std::runtime_error(
        "The separator must contain exactly one character!");
  }

  std::uint64_t limit = 0;
  if (num_lines_read > 0) {
    limit =
        static_cast<std::uint64_t>(num_lines_read) + skip + (colnames ? 0 : 1);
  }

  std::optional<DataFrame> result;
  for (const auto& fname : fnames) {
    auto part = df->make_empty(df->name());
    const auto reader = std::make_shared<io::CSVReader>(
        colnames, fname, static_cast<std::size_t>(limit), quotechar[0], sep[0]);
    from_reader(reader, fname, skip, time_formats, schema, &part);
    if (!result) {
      result = std::move(part);
    } else {
      result->append(part);
    }
  }

  if (!result) {
    result = df->make_empty(df->name());
  }

  *df = std::move(*result);
}

void from_json(const Poco::JSON::Object& obj,
               const std::vector<std::string>& time_formats,
               const helpers::Schema& schema, DataFrame* df) {
  auto result = df->make_empty(df->name());
  int_columns_from_json(obj, schema.categorical_, roles::categorical,
                        df->categories().get(), &result);
  int_columns_from_json(obj, schema.join_keys_, roles::join_key,
                        df->join_keys_encoding().get(), &result);
  columns_from_json(obj, schema.numerical_, roles::numerical, &result);
  columns_from_json(obj, schema.targets_, roles::target, &result);
  columns_from_json(obj, schema.text_, roles::text, &result);
  time_stamps_from_json(obj, schema.time_stamps_, time_formats, &result);
  columns_from_json(obj, schema.unused_floats_, roles::unused_float, &result);
  columns_from_json(obj, schema.unused_strings_, roles::unused_string, &result);
  result.check_plausibility();
  *df = std::move(result);
}

}  // namespace dataio
}  // namespace engine
