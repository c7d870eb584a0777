// The SQL dialects the engine writes: the one table of them.
#ifndef TRANSPILATION_DIALECTS_HPP_
#define TRANSPILATION_DIALECTS_HPP_

#include <span>
#include <string_view>

#include "fct/Ref.hpp"

namespace transpilation {

class SQLDialectGenerator;
struct TranspilationParams;

/// One dialect: its name (the "dialect_" of a transpilation record), how a
/// script of it names a table it makes (the text before the name and the
/// name's quotes, which the monitor reads to name the files of a script's
/// pieces) and how its generator is made.
struct Dialect {
  std::string_view name_;
  std::string_view table_prefix_;
  char open_quote_;
  char close_quote_;
  fct::Ref<const SQLDialectGenerator> (*make_)(const TranspilationParams&);
};

/// Every dialect, by ascending name.
std::span<const Dialect> dialects();

/// The dialect of that name (exactly: case, blanks and hyphens count), or
/// nullptr.
const Dialect* find_dialect(std::string_view _name);

}  // namespace transpilation

#endif  // TRANSPILATION_DIALECTS_HPP_
