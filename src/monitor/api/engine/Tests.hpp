// The built-in end-to-end tests, run against the engine of project "tests".
#ifndef MONITOR_API_ENGINE_TESTS_HPP_
#define MONITOR_API_ENGINE_TESTS_HPP_

#include <optional>
#include <string>
#include <vector>

/// The built-in end-to-end tests: they drive the engine of the project
/// "tests" through the monitor's own engine client, reading the CSV files
/// under ../tests/, and report one line per test on standard output.
namespace monitor::api::engine::tests {

/// One test's outcome: nothing when it passed, else the error's text.
using Result = std::optional<std::string>;

/// Runs the seven tests in order, each to its end whatever the others
/// did, writes the result table to standard output in one write and
/// returns it. `_http_port` is the monitor's own HTTP port, which the test
/// of the deployed-pipeline endpoints posts to.
std::string run_all(int _http_port);

/// The result table of the outcomes, numbered by position from 1.
std::string report(const std::vector<Result>& _results);

/// POSTs the body as JSON to <base>/<kind>/<project>/<name>/; the answer's
/// body when the status is 200, else throws "Status of response to
/// prediction is not ok: " and the status.
std::string post_request(const std::string& _base_url, const std::string& _kind,
                         const std::string& _project, const std::string& _name,
                         const std::string& _body);

}  // namespace monitor::api::engine::tests

#endif  // MONITOR_API_ENGINE_TESTS_HPP_
