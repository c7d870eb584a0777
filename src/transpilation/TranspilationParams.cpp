// Names the SQL dialect of an export and carries the settings of the server
// dialects.

#include "transpilation/TranspilationParams.hpp"

#include "jsonutils/JSON.hpp"

namespace transpilation {

TranspilationParams TranspilationParams::from_json(
    const Poco::JSON::Object& _obj) {
  using jsonutils::JSON;
  // Designated initializers evaluate in order, so the first missing key in
  // the documented order is the one reported.
  return TranspilationParams{
      .dialect_ = JSON::get_value<std::string>(_obj, "dialect_"),
      .nchar_categorical_ =
          JSON::get_value<std::uint64_t>(_obj, "nchar_categorical_"),
      .nchar_join_key_ =
          JSON::get_value<std::uint64_t>(_obj, "nchar_join_key_"),
      .nchar_text_ = JSON::get_value<std::uint64_t>(_obj, "nchar_text_"),
      .schema_ = JSON::get_value<std::string>(_obj, "schema_"),
      .load_extension_ =
          _obj.has("load_extension_")
              ? JSON::get_value<std::string>(_obj, "load_extension_")
              : std::string()};
}

}  // namespace transpilation
