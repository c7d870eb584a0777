#ifndef MONITOR_API_PREPROCESSORS_HPP_
#define MONITOR_API_PREPROCESSORS_HPP_

// The preprocessor records and their parser.

#include <memory>
#include <string>
#include <vector>

#include "monitor/api/Records.generated.hpp"
#include "monitor/api/commands/JSON.hpp"

/// The preprocessor records (written from the record table into
/// Records.generated.hpp) and their parser. A record holds exactly what its
/// JSON held (absent keys are zero, false or empty) and none of the
/// engine's state of a fitted preprocessor.
namespace monitor::api::preprocessors {

using commands::json::ObjectPtr;
using commands::json::Var;

using Preprocessor = records::Preprocessor;

/// An empty record of a known kind ("Mapping", "Seasonal", ...); throws
/// for another.
std::shared_ptr<Preprocessor> new_preprocessor(const std::string& _type);

/// The names of the known kinds.
std::vector<std::string> known_types();

/// The record named by the value's `type_`.
std::shared_ptr<Preprocessor> parse(const Var& _value);

}  // namespace monitor::api::preprocessors

#endif  // MONITOR_API_PREPROCESSORS_HPP_
