// The routes of the data pages: data frames, columns, databases, pipelines and
// features.

#include "monitor/views/PageRoutes.hpp"
#include "monitor/views/Routes.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/communication/Communication.hpp"
#include "monitor/api/Data.hpp"
#include "monitor/api/Database.hpp"
#include "monitor/data/ColumnView.hpp"
#include "monitor/data/DatabaseView.hpp"
#include "monitor/data/DataFrameView.hpp"
#include "monitor/data/helpers/Tables.hpp"
#include "monitor/data/helpers/Write.hpp"
#include "monitor/views/MainHandler.hpp"
#include "monitor/views/PipelineRoutes.hpp"

namespace monitor::views {

namespace {

using data::helpers::JsonValue;
using data::helpers::send_text;
using data::helpers::write;
using Poco::Net::HTTPResponse;
using Response = Poco::Net::HTTPServerResponse;

/// A JSON object of empty lists under the keys.
JsonValue empty_lists(std::initializer_list<const char*> _keys) {
  JsonValue::Object obj;
  // The keys "data" and "labels" give {"data":[],"labels":[]}, in the order in which they were
  // passed.
  for (const char* k : _keys)
    obj.emplace_back(k, JsonValue(JsonValue::Array{}));
  return JsonValue(std::move(obj));
}

/// The path elements and the project's record; nothing when the path is
/// too short or the project is not running.
struct Page {
  // Element 0 is the project's name on each route here; what follows depends on the route.
  std::vector<std::string> args_;
  data::StandardVariables vars_;
};

// Both failures become the same empty result, so a caller cannot tell a short path from a project
// that is not running. Routes that must tell them apart call extract_array and get_standard_vars
// themselves.
std::optional<Page> open_page(const data::Projects& _projects,
                              const std::string& _route,
                              AuthenticatedRequest& _request,
                              std::size_t _count) {
  Page page;
  try {
    // _count must be at least 1, as the first element is read in the next step.
    page.args_ = extract_array(_route, _request, _count, _projects);
    page.vars_ = _projects.get_standard_vars(page.args_[0]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return page;
}

/// The route writes `_build(page)` under the project's read lock, or
/// `_empty` when the path or the project does not fit.
template <class Build>
Handler locked_page(const data::Projects& _projects, const std::string& _route,
                    std::size_t _count, JsonValue _empty, Build _build) {
  // Everything is captured by value because the handler outlives this call and serves many
  // requests. The builder is shared by them and must not keep state between two pages.
  return [_projects, _route, _count, _empty = std::move(_empty), _build](
             AuthenticatedRequest& _request, Response& _response) {
    const auto page = open_page(_projects, _route, _request, _count);
    if (!page) {
      write(_response, _empty);
      return;
    }
    // Declared outside the block so that the value survives the lock. The answer is written after
    // the release, and a slow client does not keep the project locked.
    JsonValue value;
    {
      // A shared lock: several pages can be built at once, while a writer waits for them.
      const std::shared_lock<data::ProjectLock> lock(*page->vars_.lock_);
      value = _build(*page);
    }
    write(_response, value);
  };
}

// Gives 0 for a record without a port, so callers need no check of their own before they use the
// number.
int engine_port(const data::StandardVariables& _vars) {
  return _vars.engine_port_ ? *_vars.engine_port_ : 0;
}

// Accepts both cases: 'b' and 'B' give 11. The result -1 marks a character that is no hex digit,
// and query_unescape refuses the text on it.
int hex_value(char _c) {
  if (_c >= '0' && _c <= '9') return _c - '0';
  if (_c >= 'a' && _c <= 'f') return _c - 'a' + 10;
  if (_c >= 'A' && _c <= 'F') return _c - 'A' + 10;
  return -1;
}

// Undoes the encoding of one key or value. It must run after the query was split at '&' and '=',
// or an encoded %26 inside a value would be taken for a separator.
std::optional<std::string> query_unescape(const std::string& _text) {
  std::string out;
  for (std::size_t i = 0; i < _text.size(); ++i) {
    const char c = _text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Two more characters must follow the percent sign. In "%4" the index 0 + 2 reaches the size
      // 2 and the text is refused; in "%41" it stays below 3.
      if (i + 2 >= _text.size()) return std::nullopt;
      const int hi = hex_value(_text[i + 1]);
      const int lo = hex_value(_text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%41" this is 4 * 16 + 1 = 65, the letter A. Bytes above 127 are passed on as they
      // are, so UTF-8 text comes through byte by byte.
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own step then passes the percent sign.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ---- data frames ----

void data_frame_action(const data::Projects& _projects,
                       const std::string& _route,
                       AuthenticatedRequest& _request, Response& _response) {
  std::vector<std::string> args;
  data::StandardVariables vars;
  // A bad path or a project that is not running ends here with the error's text, before any engine
  // is contacted.
  try {
    args = extract_array(_route, _request, 2, _projects);
    vars = _projects.get_standard_vars(args[0]);
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  const int port = engine_port(vars);
  try {
    // One function serves four routes and tells them apart by the route's text, so the strings
    // here must match those declared in bind_page_routes.
    if (_route == "/loaddataframe/") {
      api::data::load(args[1], {port});
    } else {
      // The frame is built from its name with empty roles, and the port is set before the action,
      // which needs to know the project's engine.
      auto df = api::data::new_data_frame(args[1], api::data::Roles());
      df.port(port);
      if (_route == "/deletedataframe/") {
        // The flag is the only difference between the two delete routes: false for the full
        // delete, true for the one from memory only.
        df.remove(false);
      } else if (_route == "/deletedataframefrommemonly/") {
        df.remove(true);
      } else {
        // The remaining case is "/savedataframe/". A fifth route bound to this function would end
        // up here too unless it gets its own branch.
        df.save();
      }
    }
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  // Reached only when the action did not throw, so an empty success answer means that it has been
  // carried out.
  no_content(_response);
}

void data_frame_content(const data::Projects& _projects,
                        AuthenticatedRequest& _request, Response& _response) {
  // An ill-formed query is an empty page; any other failure is an error.
  try {
    const auto args =
        extract_array("/getdataframecontent/", _request, 3, _projects);
    // The third path element carries the query text, and it is parsed before the project is looked
    // up. An ill-formed query therefore gives an empty page even when the project is not running.
    const auto query = parse_page_query(args[2]);
    if (!query) {
      send_text(_response, HTTPResponse::HTTP_OK, "");
      return;
    }
    const auto vars = _projects.get_standard_vars(args[0]);
    auto df = api::data::new_data_frame(args[1], api::data::Roles());
    df.port(engine_port(vars));
    const auto content =
        df.get_content(query->draw_, query->length_, query->start_);
    // The engine answers a page as a JSON object and a refusal (a frame
    // that is not loaded, which its text says how to load) as its text.
    if (content.empty()) {
      // The empty text is dealt with first, because front() below is undefined on an empty string.
      throw_error(_response,
                  "The data frame '" + args[1] + "' has no content page.");
      return;
    }
    // Only the first byte decides: text starting with '{' goes out as JSON, anything else is the
    // engine's refusal and becomes the body of a 404.
    if (content.front() != '{') {
      refuse(_response, HTTPResponse::HTTP_NOT_FOUND, content);
      return;
    }
    send_text(_response, HTTPResponse::HTTP_OK, content, "application/json");
  } catch (const std::exception& ex) {
    // Once the headers are out, a second status cannot be sent; the answer is then left as it is.
    if (!_response.sent()) throw_error(_response, ex.what());
  }
}

// ---- databases ----

void refresh_db(const data::Projects& _projects, AuthenticatedRequest& _request,
                Response& _response) {
  data::StandardVariables vars;
  try {
    const auto args = extract_array("/refreshdb/", _request, 1, _projects);
    vars = _projects.get_standard_vars(args[0]);
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  // Filled inside the try and judged after it, so that failures of the connection and refusals by
  // the engine are told apart.
  std::string reply;
  try {
    // No project lock is taken for this exchange. The engine posts to the monitor before it
    // replies, and a lock held here could keep that post waiting while this call waits for the
    // engine.
    auto socket =
        api::communication::create_connection_to_engine(engine_port(vars));
    try {
      api::commands::send_command(
          api::commands::BasicCommand("", "Database.refresh"), socket);
      // The engine posts the fresh lists to the monitor and waits for its
      // answer before it replies here: once we answer, they are stored.
      reply = api::communication::recv_string(socket);
    } catch (...) {
      // Closes the socket on a failure too, then passes the exception to the outer catch, which
      // writes the answer.
      api::communication::close_socket(socket);
      throw;
    }
    api::communication::close_socket(socket);
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  // Any text other than "Success!" is taken as the engine's error message and passed to the
  // client.
  if (reply != "Success!") {
    throw_error(_response, reply);
    return;
  }
  send_text(_response, HTTPResponse::HTTP_OK, "");
}

void data_base_table_content(const data::Projects& _projects,
                             AuthenticatedRequest& _request,
                             Response& _response) {
  std::vector<std::string> args;
  try {
    args = extract_array("/getdatabasetablecontent/", _request, 4, _projects);
  } catch (const std::exception&) {
    // A path that does not fit gets an empty column list, while the later failures below give a
    // status 500 with an empty body.
    write(_response, data::helpers::ColumnList().to_json());
    return;
  }
  try {
    const auto query = parse_page_query(args[3]);
    // Thrown only to reach the catch below, so an ill-formed query is answered like a failure of
    // the engine. The text itself is not shown.
    if (!query) throw std::runtime_error("bad query");
    const auto vars = _projects.get_standard_vars(args[0]);
    // Element 1 selects the connection and element 2 the table; the port leads to the project's
    // own engine.
    const api::database::Connection conn(args[1], engine_port(vars));
    const auto text = api::database::get_content(
        args[2], query->draw_, query->length_, query->start_, conn);
    send_text(_response, HTTPResponse::HTTP_OK, text, "application/json");
  } catch (const std::exception&) {
    if (!_response.sent()) {
      send_text(_response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "");
    }
  }
}

void data_base_table_data(const data::Projects& _projects,
                          AuthenticatedRequest& _request, Response& _response) {
  // The path holds the project, the connection and the table, in that order. The call below takes
  // the last two the other way round.
  const auto page = open_page(_projects, "/getdatabasetabledata/", _request, 3);
  if (!page) {
    write(_response, data::helpers::ColumnList().to_json());
    return;
  }
  // Asked of the project's own engine, without the project's lock.
  write(_response, data::databaseview::new_get_data_base_table_data(
                       page->args_[2], page->args_[1], engine_port(page->vars_))
                       .to_json());
}

// ---- columns ----

using PlotBuilder = std::function<JsonValue(
    const std::vector<std::string>& _args, std::int64_t _bins, int _port)>;

/// The plot routes: no lock; roles with blanks become the engine's names.
Handler plot_route(const data::Projects& _projects, const std::string& _route,
                   std::size_t _count, PlotBuilder _build) {
  // The handler reads element 4 as the number of bins, so _count must be at least 5.
  return [_projects, _route, _count, _build](AuthenticatedRequest& _request,
                                             Response& _response) {
    // Made once, at the first request, and shared by all later ones. The language makes this
    // initialisation thread-safe, and the value is only read afterwards.
    static const JsonValue empty = empty_lists({"data", "labels"});
    auto page = open_page(_projects, _route, _request, _count);
    if (!page) {
      write(_response, empty);
      return;
    }
    // Text that is no integer gives the same empty plot as a bad path, without asking the engine.
    const auto bins = data::helpers::parse_int(page->args_[4]);
    if (!bins) {
      write(_response, empty);
      return;
    }
    auto& args = page->args_;
    // Elements 2 and 6 hold roles: "time stamp" becomes "time_stamp". Routes with five elements
    // have no element 6, and the comparison with _count keeps the loop from reading past the end.
    for (const std::size_t i : {std::size_t{2}, std::size_t{6}}) {
      if (i < _count) std::replace(args[i].begin(), args[i].end(), ' ', '_');
    }
    // The builder talks to the engine, so no project lock is held while it works out the plot.
    write(_response, _build(args, *bins, engine_port(page->vars_)));
  };
}

/// The frames saved in the project's folder. They need no engine: a
/// suspended project lists them as well, from its folder.
void project_data_frames(const data::Projects& _projects,
                         AuthenticatedRequest& _request, Response& _response) {
  // A running project is answered from its record, under its read lock. Only when there is no such
  // record does the function go on to the folder.
  if (const auto page =
          open_page(_projects, "/getprojectdataframes/", _request, 1)) {
    JsonValue value;
    {
      const std::shared_lock<data::ProjectLock> lock(*page->vars_.lock_);
      value = data::helpers::data_rows(
          data::dataframeview::new_project_data_frames(page->vars_));
    }
    write(_response, value);
    return;
  }
  std::string project;
  std::string directory;
  try {
    // The path is read again, because open_page does not say whether the path or the project was
    // the problem. A path that is too short throws here and gives the empty list.
    project =
        extract_array("/getprojectdataframes/", _request, 1, _projects)[0];
    // The name becomes a path: no other folder is read.
    validate_project_name(project);
    // The registry lock covers only the reading of the configuration. The directory is copied out,
    // so the folder is read later without the lock.
    const std::shared_lock<std::shared_mutex> lock(*_projects.lock_);
    if (_projects.config_) directory = _projects.config_->project_directory_;
  } catch (const std::exception&) {
    write(_response, empty_lists({"data"}));
    return;
  }
  // Without a configured directory there is no place to look, and the page is empty.
  if (directory.empty()) {
    write(_response, empty_lists({"data"}));
    return;
  }
  write(_response,
        data::helpers::data_rows(
            data::dataframeview::saved_data_frames(directory, project)));
}

void column_summary(const data::Projects& _projects,
                    AuthenticatedRequest& _request, Response& _response) {
  const auto page = open_page(_projects, "/calccolumnsummary/", _request, 3);
  if (!page) {
    // Gives the table's form without rows, so the page can show it like any other result.
    write(_response, data::helpers::data_rows({}));
    return;
  }
  // Carries what the lock protects out of the block. It is passed on as an optional, so a missing
  // input is left to new_column_summary to deal with.
  std::optional<data::columnview::SummaryInput> input;
  {
    const std::shared_lock<data::ProjectLock> lock(*page->vars_.lock_);
    input = data::columnview::summary_input(page->args_[1], page->vars_);
  }
  // The statistics come from the project's own engine, with the lock
  // released: the engine may post a data frame meanwhile.
  write(_response,
        data::helpers::data_rows(data::columnview::new_column_summary(
            page->args_[2], input, engine_port(page->vars_))));
}

void column_data(const data::Projects& _projects,
                 AuthenticatedRequest& _request, Response& _response) {
  const auto page = open_page(_projects, "/getcolumndata/", _request, 3);
  if (!page) {
    send_text(_response, HTTPResponse::HTTP_OK, "");
    return;
  }
  try {
    // Runs before the project's lock is taken. If it throws, the body is empty, the same answer as
    // for a project that is not running.
    data_frame_exists(page->args_[1], engine_port(page->vars_));
  } catch (const std::exception&) {
    send_text(_response, HTTPResponse::HTTP_OK, "");
    return;
  }
  JsonValue value;
  {
    // Taken only now, and only for building the value from the record; the answer is written after
    // its release.
    const std::shared_lock<data::ProjectLock> lock(*page->vars_.lock_);
    value = data::columnview::new_column_data(page->args_[1], page->args_[2],
                                              page->vars_)
                .to_json();
  }
  write(_response, value);
}

}  // namespace

// Turns "draw=1&start=20&length=10" into the three numbers. All three must be present and be
// integers, or the result is empty; other keys are allowed and ignored, provided they can be
// decoded.
std::optional<PageQuery> parse_page_query(const std::string& _query) {
  std::map<std::string, std::string> first;
  std::size_t begin = 0;
  // The part after the last '&' ends at the size of the text, which sets begin to size + 1 and
  // stops the loop. A trailing '&' leaves begin equal to the size and yields one empty part,
  // skipped below.
  while (begin <= _query.size()) {
    auto end = _query.find('&', begin);
    if (end == std::string::npos) end = _query.size();
    const auto part = _query.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty()) continue;
    // Semicolons are no separators; a pair holding one is refused.
    if (part.find(';') != std::string::npos) return std::nullopt;
    // Only the first '=' splits, so "a=b=c" is the key a with the value b=c. Without any '=' the
    // whole part is the key and its value is empty.
    const auto eq = part.find('=');
    const auto key = query_unescape(part.substr(0, eq));
    const auto value = query_unescape(
        eq == std::string::npos ? std::string() : part.substr(eq + 1));
    // One broken escape refuses the entire query, even in a key that is not needed.
    if (!key || !value) return std::nullopt;
    // emplace leaves an existing key alone, so the first value wins: "draw=1&draw=2" gives 1.
    first.emplace(*key, *value);
  }
  PageQuery q;
  // Pairs each key with the address of its field, so that one loop finds, parses and stores all
  // three.
  for (const auto& [name, target] :
       {std::pair<const char*, std::int64_t*>{"draw", &q.draw_},
        {"length", &q.length_},
        {"start", &q.start_}}) {
    const auto it = first.find(name);
    if (it == first.end()) return std::nullopt;
    const auto n = data::helpers::parse_int(it->second);
    if (!n) return std::nullopt;
    *target = *n;
  }
  return q;
}

// Declares each route with its access, its methods and its handler. The path text appears twice in
// many entries, once for the table and once for extract_array, and both must be changed together.
void bind_page_routes(const data::Projects& _projects, RouteTable* _routes) {
  auto& b = *_routes;
  constexpr auto GUARDED = Access::guarded;
  constexpr auto ANY = Methods::any;
  constexpr auto POST = Methods::post_only;
  namespace dfv = data::dataframeview;
  namespace dbv = data::databaseview;
  namespace cv = data::columnview;
  // Each handler captures a copy of this by value, so none depends on the reference passed in,
  // which may be gone when a request arrives.
  const auto p = _projects;

  b.begin_group("data-frame pages");
  b.declare("/getdataframesdata/", GUARDED, ANY,
            locked_page(p, "/getdataframesdata/", 1, empty_lists({"data"}),
                        [](const Page& _p) {
                          return dfv::new_data_frames_data(_p.vars_).to_json();
                        }));
  b.declare("/getprojectdataframes/", GUARDED, ANY,
            [p](AuthenticatedRequest& _q, Response& _s) {
              project_data_frames(p, _q, _s);
            });
  // The two routes differ only in the builder at the end. The pointer can be captured safely as it
  // points to a string literal, which lives as long as the program.
  for (const char* route : {"/getmemsize/", "/getnumrows/"}) {
    // Compared as a std::string, since == on two char pointers would compare addresses. It is
    // worked out once, when the route is declared.
    const bool mem = std::string(route) == "/getmemsize/";
    b.declare(route, GUARDED, ANY,
              [p, route, mem](AuthenticatedRequest& _q, Response& _s) {
                // Not built with locked_page, because these routes have two empty forms: "data"
                // alone for a bad path, "labels" and "data" for a project that is not running.
                std::vector<std::string> args;
                try {
                  args = extract_array(route, _q, 1, p);
                } catch (const std::exception&) {
                  // A path too short for the route gets the data-frame table's
                  // empty form.
                  write(_s, empty_lists({"data"}));
                  return;
                }
                data::StandardVariables vars;
                try {
                  vars = p.get_standard_vars(args[0]);
                } catch (const std::exception&) {
                  write(_s, empty_lists({"labels", "data"}));
                  return;
                }
                JsonValue value;
                {
                  // The lock ends with the block, before the value is written, in the same way as
                  // in locked_page.
                  const std::shared_lock<data::ProjectLock> lock(*vars.lock_);
                  value = mem ? dfv::new_mem_size(vars).to_json()
                              : dfv::new_num_rows(vars).to_json();
                }
                write(_s, value);
              });
  }
  b.declare("/getdataframesidebardata/", GUARDED, ANY,
            locked_page(p, "/getdataframesidebardata/", 1,
                        empty_lists({"ListItems"}), [](const Page& _p) {
                          return data::helpers::list_items(
                              dfv::new_sidebar_data(_p.vars_));
                        }));
  // Two path elements, the project and the data frame. The three lists of the empty form stand in
  // when either the path or the project does not fit.
  b.declare("/getdataframedata/", GUARDED, ANY,
            locked_page(p, "/getdataframedata/", 2,
                        empty_lists({"ColNames", "Roles", "Units"}),
                        [](const Page& _p) {
                          return dfv::new_get_data_frame_data(_p.args_[1],
                                                              _p.vars_)
                              .to_json();
                        }));
  b.declare("/getdataframecontent/", GUARDED, ANY,
            [p](AuthenticatedRequest& _q, Response& _s) {
              data_frame_content(p, _q, _s);
            });
  for (const char* route : {"/deletedataframe/", "/deletedataframefrommemonly/",
                            "/savedataframe/", "/loaddataframe/"}) {
    // These routes change, load or save frames and therefore accept POST only, unlike the reading
    // routes, which accept any method.
    b.declare(route, GUARDED, POST,
              [p, route](AuthenticatedRequest& _q, Response& _s) {
                data_frame_action(p, route, _q, _s);
              });
  }

  b.begin_group("database pages");
  b.declare("/getdbtableslister/", GUARDED, ANY,
            locked_page(p, "/getdbtableslister/", 1, empty_lists({"data"}),
                        [](const Page& _p) {
                          return data::helpers::data_rows(
                              dbv::new_database_tables_lister(_p.vars_));
                        }));
  // The second element is handed to the builder together with the record, which is read under the
  // project's lock.
  b.declare("/getdatabasetablesidebardata/", GUARDED, ANY,
            locked_page(p, "/getdatabasetablesidebardata/", 2,
                        empty_lists({"ListItems"}), [](const Page& _p) {
                          return data::helpers::list_items(
                              dbv::new_sidebar_data(_p.args_[1], _p.vars_));
                        }));
  // Has its own function because the table's data is asked of the engine, which locked_page would
  // do with the lock held.
  b.declare("/getdatabasetabledata/", GUARDED, ANY,
            [p](AuthenticatedRequest& _q, Response& _s) {
              data_base_table_data(p, _q, _s);
            });
  b.declare("/getdatabasetablecontent/", GUARDED, ANY,
            [p](AuthenticatedRequest& _q, Response& _s) {
              data_base_table_content(p, _q, _s);
            });
  // POST only, as the request makes the engine replace the lists that the monitor has stored.
  b.declare(
      "/refreshdb/", GUARDED, POST,
      [p](AuthenticatedRequest& _q, Response& _s) { refresh_db(p, _q, _s); });

  b.begin_group("column pages");
  // Five elements: the project, three that go to the builder as text, and the bins. Element 4 is
  // not passed as text since it arrives already parsed as _bins.
  b.declare("/calccolumndensities/", GUARDED, ANY,
            plot_route(p, "/calccolumndensities/", 5,
                       [](const std::vector<std::string>& _a,
                          std::int64_t _bins, int _port) {
                         return cv::new_column_plot(_a[1], _a[2], _a[3], _bins,
                                                    _port)
                             .to_json();
                       }));
  // Seven elements: the first five are laid out as for the densities, and elements 5 and 6
  // describe the second column. A change in their order must be matched by the indices in
  // plot_route.
  b.declare("/calccolumncrosscorrelation/", GUARDED, ANY,
            plot_route(p, "/calccolumncrosscorrelation/", 7,
                       [](const std::vector<std::string>& _a,
                          std::int64_t _bins, int _port) {
                         return cv::new_column_cross_correlation_plot(
                                    _a[1], _a[2], _a[3], _bins, _a[5], _a[6],
                                    _port)
                             .to_json();
                       }));
  b.declare("/calccategoricalcolumnfrequencies/", GUARDED, ANY,
            plot_route(p, "/calccategoricalcolumnfrequencies/", 5,
                       [](const std::vector<std::string>& _a,
                          std::int64_t _bins, int _port) {
                         return cv::new_categorical_column_plot(
                                    _a[1], _a[2], _a[3], _bins, _port)
                             .to_json();
                       }));
  // Laid out like the cross correlation, with seven elements and the bins at index 4; only the
  // builder differs.
  b.declare("/calccategoricalcorrelation/", GUARDED, ANY,
            plot_route(p, "/calccategoricalcorrelation/", 7,
                       [](const std::vector<std::string>& _a,
                          std::int64_t _bins, int _port) {
                         return cv::new_categorical_correlation_plot(
                                    _a[1], _a[2], _a[3], _bins, _a[5], _a[6],
                                    _port)
                             .to_json();
                       }));
  b.declare("/calccolumnsummary/", GUARDED, ANY,
            [p](AuthenticatedRequest& _q, Response& _s) {
              column_summary(p, _q, _s);
            });
  b.declare(
      "/getcolumndata/", GUARDED, ANY,
      [p](AuthenticatedRequest& _q, Response& _s) { column_data(p, _q, _s); });
  // Needs nothing but the project's record, so it goes through locked_page, unlike the summary and
  // the column data above, which do part of their work without the lock.
  b.declare("/getcolumnsidebardata/", GUARDED, ANY,
            locked_page(p, "/getcolumnsidebardata/", 2,
                        empty_lists({"ListItems"}), [](const Page& _p) {
                          return data::helpers::list_items(
                              cv::new_sidebar_data(_p.args_[1], _p.vars_));
                        }));
}

}  // namespace monitor::views
