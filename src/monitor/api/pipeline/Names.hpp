// Random names for pipelines and temporary tables.
#ifndef MONITOR_API_PIPELINE_NAMES_HPP_
#define MONITOR_API_PIPELINE_NAMES_HPP_

#include <string>

/// Random names for pipelines and temporary tables, drawn from one
/// process-wide generator that is seeded once from the secure random source
/// and locked, so that simultaneous calls never share a draw.
namespace monitor::api::pipeline {

/// `_length` characters drawn uniformly from `_alphabet`.
std::string random_name(const std::string& _alphabet, std::size_t _length);

/// A six-character pipeline name (a-z, A-Z, 0-9).
std::string make_name();

/// "temp-" and 15 characters (A-Z, a-z, 0-9).
std::string generate_random_name();

}  // namespace monitor::api::pipeline

#endif  // MONITOR_API_PIPELINE_NAMES_HPP_
