#ifndef MONITOR_VIEWS_BROWSER_HPP_
#define MONITOR_VIEWS_BROWSER_HPP_

// Opening the user's web browser at the monitor's address.

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/config/Config.hpp"

/// Opening the user's web browser at the monitor's address.
namespace monitor::views::browser {

/// The programs to try, in order: $BROWSER (when set and not empty),
/// xdg-open (when $DISPLAY is set and not empty), chrome, google-chrome,
/// chromium, firefox.
std::vector<std::string> commands();

/// Starts the candidates one after the other with `_argument` as their
/// only argument until one still runs after `_timeout` or ends with status
/// 0 before; false when none does.
bool open(const std::string& _argument,
          std::chrono::milliseconds _timeout = std::chrono::seconds(3));

/// The address of the web interface: the proxy URL (without one trailing
/// "/") and "/", or http://localhost:<httpPort>/; with a token, followed by
/// "#/token/" and the token.
std::string monitor_address(const config::MonitorConfig& _config);

/// Writes a page (0600, in the temporary folder) that sends the browser on
/// to `_address`, so that the address, which may carry the token, never
/// appears among a process's arguments. Returns its path.
std::string write_redirect_page(const std::string& _address);

/// Opens the browser at the monitor's address; prints the address to
/// standard error when no browser started, and always when a token is in
/// force.
void start_browser(const config::MonitorConfig& _config);

/// Writes where the web pages are and, when a token is in force, the
/// sign-in address that carries it (the address the signed-out page asks
/// for), as a notebook server prints its URL with its token.
void print_addresses(std::ostream& _out, const config::MonitorConfig& _config);

}  // namespace monitor::views::browser

#endif  // MONITOR_VIEWS_BROWSER_HPP_
