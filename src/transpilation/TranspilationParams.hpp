#ifndef TRANSPILATION_TRANSPILATIONPARAMS_HPP_
#define TRANSPILATION_TRANSPILATIONPARAMS_HPP_

// Names the SQL dialect of an export and carries the settings of the server
// dialects.

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>

namespace transpilation {

/// Names the SQL dialect of an export and carries the settings of the
/// server dialects. No defaults: every field is read from JSON or set by
/// the caller.
struct TranspilationParams {
  /// Reads "dialect_", "nchar_categorical_", "nchar_join_key_",
  /// "nchar_text_" and "schema_", in this order; each is required. The
  /// optional "load_extension_" follows.
  static TranspilationParams from_json(const Poco::JSON::Object& _obj);

  /// The name of the dialect.
  std::string dialect_;

  /// The width of the character type of categorical columns.
  std::uint64_t nchar_categorical_ = 0;

  /// The width of the character type of join keys.
  std::uint64_t nchar_join_key_ = 0;

  /// The width of the character type of text columns.
  std::uint64_t nchar_text_ = 0;

  /// The database schema of the server dialects; empty for none.
  std::string schema_;

  /// The SQLite extension that a "sqlite3" script loads itself with the
  /// shell's ".load"; empty: the user loads it (optional
  /// "load_extension_").
  std::string load_extension_;
};

}  // namespace transpilation

#endif  // TRANSPILATION_TRANSPILATIONPARAMS_HPP_
