#ifndef MONITOR_VIEWS_FORMROUTES_HPP_
#define MONITOR_VIEWS_FORMROUTES_HPP_

// The routes behind the pages' forms that start work the TCP commands also
// start: a hyperparameter search over a pipeline, a CSV file uploaded as a data
// frame, and a project packed into a bundle or unpacked from one.

#include <cstddef>
#include <memory>
#include <string>

#include "monitor/data/Projects.hpp"
#include "monitor/views/Http.hpp"

/// The routes behind the pages' forms that start work the TCP commands
/// also start: a hyperparameter search over a pipeline, a CSV file
/// uploaded as a data frame, and a project packed into a bundle or
/// unpacked from one.
namespace monitor::views {

class RouteTable;

class MainHandler;

/// Declares "/launchhyperopt/", "/uploaddataframe/", "/saveproject/" and
/// "/loadproject/".
void bind_form_routes(const data::Projects& _projects,
                      std::shared_ptr<MainHandler> _main_handler,
                      RouteTable* _routes);

/// The longest name of a data frame, pipeline or search: names become
/// file names, which the file systems limit to 255 bytes.
inline constexpr std::size_t MAX_ELEMENT_NAME_BYTES = 255;

/// The name as an error text may show it: control characters (NUL
/// included) written as "\\xNN", so that no text is cut or garbled.
std::string printable_name(const std::string& _name);

/// Throws a clear error unless the name of a data frame, pipeline or
/// search (`_kind`) is a plain name that can become a file name.
void validate_element_name(const std::string& _kind, const std::string& _name);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_FORMROUTES_HPP_
