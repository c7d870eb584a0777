// Presents a copy of a data frame as rows of texts, for the CSV writer and the
// database writers.

#include "engine/dataio/DataFrameReader.hpp"

#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>

#include "util/Parser.hpp"

namespace engine {
namespace dataio {

using containers::DataFrame;
using containers::Encoding;

namespace {

// This is a case-sensitive substring test, so a unit with more text around it, such as "time
// stamp, x", counts as well.
bool is_time_stamp_unit(const std::string& unit) {
  return unit.find("time stamp") != std::string::npos;
}

/// Exported text is UTF-8: invalid byte sequences become U+FFFD.
std::string valid_utf8(std::string text) {
  // Pure ASCII text is returned as it came, without building a converter; the first byte of 0x80
  // or above sends the whole text through one.
  for (const char c : text) {
    // The cast matters where char is signed: the byte 0xC3 would read as -61 there and never reach
    // 0x80.
    if (static_cast<unsigned char>(c) >= 0x80) {
      Poco::UTF8Encoding utf8;
      Poco::TextConverter converter(utf8, utf8, 0xFFFD);
      std::string result;
      converter.convert(text, result);
      return result;
    }
  }
  return text;
}

std::string decode(const std::shared_ptr<Encoding>& encoding,
                   std::int32_t code) {
  if (!encoding) {
    return "NULL";
  }
  return valid_utf8((*encoding)[code].str());
}

}  // namespace

// Members are initialised in the order the class declares them, so df_ does not exist yet when
// colnames_ and coltypes_ are built; both are therefore computed from the parameter df.
DataFrameReader::DataFrameReader(
    const DataFrame& df, const std::shared_ptr<Encoding>& categories,
    const std::shared_ptr<Encoding>& join_keys_encoding, char quotechar,
    char sep)
    : categories_(categories),
      colnames_(make_colnames(df, quotechar)),
      coltypes_(make_coltypes(df)),
      df_(df),
      join_keys_encoding_(join_keys_encoding),
      rownum_(0),
      quotechar_(quotechar),
      sep_(sep) {}

// Names, types and fields are matched by position alone, so the order of the groups here must stay
// the same as in make_coltypes() and format_row().
std::vector<std::string> DataFrameReader::make_colnames(const DataFrame& df,
                                                        char quotechar) {
  std::vector<std::string> names;
  const auto add = [&](const auto& columns) {
    for (const auto& c : columns) {
      names.push_back(
          valid_utf8(util::Parser::remove_quotechars(c.name(), quotechar)));
    }
  };
  add(df.categoricals());
  add(df.join_keys());
  add(df.numericals());
  add(df.targets());
  add(df.text());
  add(df.time_stamps());
  add(df.unused_floats());
  add(df.unused_strings());
  return names;
}

std::vector<transpilation::Datatype> DataFrameReader::make_coltypes(
    const DataFrame& df) {
  std::vector<transpilation::Datatype> types;
  const auto add = [&](const auto& columns, transpilation::Datatype type) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      types.push_back(type);
    }
  };
  // A float column whose unit marks it as a time stamp is typed as string, because format_row()
  // writes it as formatted text and not as a number.
  const auto add_floats = [&](const auto& columns) {
    for (const auto& c : columns) {
      types.push_back(is_time_stamp_unit(c.unit())
                          ? transpilation::Datatype::string
                          : transpilation::Datatype::double_precision);
    }
  };
  add(df.categoricals(), transpilation::Datatype::string);
  add(df.join_keys(), transpilation::Datatype::string);
  add_floats(df.numericals());
  add(df.targets(), transpilation::Datatype::double_precision);
  add(df.text(), transpilation::Datatype::string);
  add(df.time_stamps(), transpilation::Datatype::time_stamp);
  add_floats(df.unused_floats());
  add(df.unused_strings(), transpilation::Datatype::string);
  return types;
}

// At the end this returns an empty vector and leaves the position alone, so calling it again is
// harmless.
std::vector<std::string> DataFrameReader::next_line() {
  if (eof()) {
    return {};
  }

  std::vector<std::string> line;
  format_row(rownum_, &line);

  // Advancing comes last: if formatting throws, the reader still stands on the same row.
  ++rownum_;
  return line;
}

void DataFrameReader::format_row(const std::size_t r,
                                 std::vector<std::string>* _line) const {
  auto& line = *_line;
  // The caller's vector is resized, not rebuilt, so a vector passed in for row after row can reuse
  // its memory.
  line.resize(coltypes_.size());
  // k runs on across all groups: with two categoricals and one join key, the first numerical
  // column is k = 2 + 1 = 3, which is also its index in coltypes_.
  std::size_t k = 0;

  for (const auto& c : df_.categoricals()) {
    line[k++] = decode(categories_, c[r]);
  }
  for (const auto& c : df_.join_keys()) {
    line[k++] = decode(join_keys_encoding_, c[r]);
  }
  for (const auto& c : df_.numericals()) {
    // The type settled in the constructor picks the format, which saves searching the unit for
    // each cell and keeps the text in line with coltypes().
    line[k] = coltypes_[k] == transpilation::Datatype::string
                  ? util::Parser::ts_to_string(c[r])
                  : util::Parser::to_precise_string(c[r]);
    ++k;
  }
  for (const auto& c : df_.targets()) {
    line[k++] = util::Parser::to_precise_string(c[r]);
  }
  for (const auto& c : df_.text()) {
    line[k++] = valid_utf8(c[r].str());
  }
  for (const auto& c : df_.time_stamps()) {
    line[k++] = util::Parser::ts_to_string(c[r]);
  }
  for (const auto& c : df_.unused_floats()) {
    line[k] = coltypes_[k] == transpilation::Datatype::string
                  ? util::Parser::ts_to_string(c[r])
                  : util::Parser::to_precise_string(c[r]);
    ++k;
  }
  for (const auto& c : df_.unused_strings()) {
    line[k++] = valid_utf8(c[r].str());
  }
}

}  // namespace dataio
}  // namespace engine
