// What the parsers of column expressions read: the encodings and the data
// frames by name.

#include "engine/commands/OpParserBase.hpp"

#include "engine/commands/BoolOpParser.hpp"
#include "engine/commands/CatOpParser.hpp"
#include "engine/commands/NumOpParser.hpp"

namespace engine {
namespace commands {

// Lets a parser of one value type read operands of another, such as the boolean condition inside a
// float expression. Each call builds the parser for the wanted type from the same encodings and
// data frames, so names mean the same throughout a tree.
containers::ColumnView<bool> OpParserBase::parse_boolean(
    const Poco::JSON::Object& _col) const {
  return BoolOpParser(categories_, join_keys_encoding_, data_frames_)
      .parse(_col);
}

// ----------------------------------------------------------------------------

containers::ColumnView<double> OpParserBase::parse_float(
    const Poco::JSON::Object& _col) const {
  // The parser is a temporary, so views must not keep a pointer to it.
  return NumOpParser(categories_, join_keys_encoding_, data_frames_)
      .parse(_col);
}

// ----------------------------------------------------------------------------

containers::ColumnView<strings::String> OpParserBase::parse_string(
    const Poco::JSON::Object& _col) const {
  return CatOpParser(categories_, join_keys_encoding_, data_frames_)
      .parse(_col);
}

}  // namespace commands
}  // namespace engine
