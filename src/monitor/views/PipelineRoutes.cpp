// Declares the routes of the pipeline lists, the pipeline pages and the feature
// pages (`RouteTable::declare`).

#include "monitor/views/PipelineRoutes.hpp"
#include "monitor/views/Routes.hpp"

#include <Poco/String.h>

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "monitor/api/commands/JSON.hpp"
#include "monitor/api/pipeline/Pipeline.hpp"
#include "monitor/data/FeatureView.hpp"
#include "monitor/data/helpers/Tables.hpp"
#include "monitor/data/helpers/Write.hpp"
#include "monitor/data/pipelineview/PipelineView.hpp"
#include "monitor/views/Transpilation.hpp"

namespace monitor::views {

namespace {

using data::helpers::JsonValue;
using data::helpers::send_text;
using data::helpers::write;
using Poco::Net::HTTPResponse;
using Response = Poco::Net::HTTPServerResponse;
namespace pv = data::pipelineview;
namespace fv = data::featureview;
namespace json = api::commands::json;

/// The path elements, the integer at `_int_at` (if any) and the project.
struct Request {
  std::vector<std::string> args_;
  std::int64_t number_ = 0;
  data::StandardVariables vars_;

  /// The elements from `_first` on: the filters.
  std::vector<std::string> rest(std::size_t _first) const {
    return _first < args_.size()
               ? std::vector<std::string>(args_.begin() + _first, args_.end())
               : std::vector<std::string>();
  }
};

std::optional<Request> open_request(const data::Projects& _projects,
                                    const std::string& _route,
                                    AuthenticatedRequest& _request,
                                    std::size_t _count,
                                    std::optional<std::size_t> _int_at) {
  Request r;
  try {
    r.args_ = extract_array(_route, _request, _count, _projects);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (_int_at) {
    const auto n = data::helpers::parse_int(r.args_[*_int_at]);
    if (!n) return std::nullopt;
    r.number_ = *n;
  }
  try {
    r.vars_ = _projects.get_standard_vars(r.args_[0]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return r;
}

using Build = std::function<JsonValue(const Request&)>;

/// A page route: the record of `_build` under the project's read lock, or
/// `_empty` when the path, the number or the project does not fit.
Handler page(const data::Projects& _projects, const std::string& _route,
             std::size_t _count, std::optional<std::size_t> _int_at,
             JsonValue _empty, Build _build) {
  return [=](AuthenticatedRequest& _request, Response& _response) {
    const auto r = open_request(_projects, _route, _request, _count, _int_at);
    if (!r) {
      write(_response, _empty);
      return;
    }
    JsonValue value;
    {
      const std::shared_lock<data::ProjectLock> lock(*r->vars_.lock_);
      value = _build(*r);
    }
    write(_response, value);
  };
}

JsonValue empty_lists(std::initializer_list<const char*> _keys) {
  JsonValue::Object obj;
  for (const char* k : _keys)
    obj.emplace_back(k, JsonValue(JsonValue::Array{}));
  return JsonValue(std::move(obj));
}

JsonValue empty_chart() {
  return JsonValue(JsonValue::Object{
      {"data", JsonValue(JsonValue::Array{JsonValue(JsonValue::Array{})})},
      {"labels", JsonValue(JsonValue::Array{})}});
}

// ---- actions ----

void pipeline_action(const data::Projects& _projects, const std::string& _route,
                     AuthenticatedRequest& _request, Response& _response) {
  std::string name;
  std::vector<std::string> args;
  data::StandardVariables vars;
  try {
    name = extract_string_from_body(_request.body(), "name");
    args = extract_array(_route, _request, 1, _projects);
    vars = _projects.get_standard_vars(args[0]);
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  const int port = vars.engine_port_ ? *vars.engine_port_ : 0;
  try {
    if (_route == "/deletepipeline/") {
      api::pipeline::remove(name, {port});
    } else {
      const auto handle = api::pipeline::load(name, {port});
      handle.deploy(_route == "/deploypipeline/");
    }
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  no_content(_response);
}

/// The member of the object under the field name, matched exactly or else
/// without regard to letter case.
const json::Var* field(const Poco::JSON::Object& _obj,
                       const std::string& _name) {
  if (const auto* v = json::find(_obj, _name)) return v;
  for (auto it = _obj.begin(); it != _obj.end(); ++it) {
    if (Poco::icompare(it->first, _name) == 0) return &it->second;
  }
  return nullptr;
}

template <class T>
void read_field(const Poco::JSON::Object& _obj, const std::string& _name,
                T* _out) {
  const auto* v = field(_obj, _name);
  if (v == nullptr || v->isEmpty()) return;
  json::read(*v, _name, _out);
}

void to_sql(const data::Projects& _projects, AuthenticatedRequest& _request,
            Response& _response) {
  api::pipeline::SQLParams params;
  // Lengths the request leaves out take the Python client's defaults: a
  // length of 0 would make the server dialects' columns VARCHAR(0).
  params.nchar_categorical = 128;
  params.nchar_join_key = 128;
  params.nchar_text = 4096;
  std::string directory, project, pipeline;
  // The web pages offer the code as a download: with "Download" true the
  // answer is the code itself and nothing is written on the server.
  bool download = false;
  data::StandardVariables vars;
  try {
    const auto obj = json::parse_object(_request.body());
    read_field(*obj, "Dialect", &params.dialect);
    read_field(*obj, "NCharCategorical", &params.nchar_categorical);
    read_field(*obj, "NCharJoinKey", &params.nchar_join_key);
    read_field(*obj, "NCharText", &params.nchar_text);
    read_field(*obj, "Schema", &params.schema);
    read_field(*obj, "Targets", &params.targets);
    read_field(*obj, "Directory", &directory);
    read_field(*obj, "Project", &project);
    read_field(*obj, "Pipeline", &pipeline);
    read_field(*obj, "Download", &download);
    vars = _projects.get_standard_vars(project);
  } catch (const BodyTooLarge&) {
    throw;
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  const int port = vars.engine_port_ ? *vars.engine_port_ : 0;
  try {
    // The folder is checked before the engine is asked for any code; a
    // download writes nothing and needs none.
    const auto folder =
        download
            ? std::string()
            : transpilation::folder_in_project(
                  directory, data::project_path(*_projects.config_, project));
    const auto handle = api::pipeline::load(pipeline, {port});
    if (download) {
      send_text(_response, HTTPResponse::HTTP_OK, handle.to_sql(params),
                "text/plain; charset=utf-8");
      return;
    }
    const auto code = handle.to_sql(params);
    transpilation::save_sql_code(code, folder, params.dialect);
  } catch (const std::exception& ex) {
    throw_error(_response, ex.what());
    return;
  }
  send_text(_response, HTTPResponse::HTTP_OK, "");
}

/// The pipeline list.
void bind_list_routes(const data::Projects& _projects, RouteTable* _routes) {
  auto& b = *_routes;
  constexpr auto GUARDED = Access::guarded;
  constexpr auto ANY = Methods::any;
  constexpr auto POST = Methods::post_only;
  const auto p = _projects;
  const std::optional<std::size_t> none;

  b.declare("/getlistpipelinesdata/", GUARDED, ANY,
            page(p, "/getlistpipelinesdata/", 1, none,
                 pv::empty_list_pipelines_data(), [](const Request& _r) {
                   return pv::new_list_pipelines_data(_r.rest(1), _r.vars_);
                 }));
  b.declare("/getfittedpipelinesdata/", GUARDED, ANY,
            page(p, "/getfittedpipelinesdata/", 1, none, empty_lists({"data"}),
                 [](const Request& _r) {
                   return data::helpers::data_rows(
                       pv::new_fitted_pipelines_data(_r.rest(1), _r.vars_));
                 }));
  b.declare("/getdeployedpipelinesdata/", GUARDED, ANY,
            page(p, "/getdeployedpipelinesdata/", 1, none,
                 empty_lists({"data"}), [](const Request& _r) {
                   return data::helpers::data_rows(
                       pv::new_deployed_pipelines_data(_r.rest(1), _r.vars_));
                 }));
  for (const auto& [route, score] :
       std::vector<std::pair<std::string, std::string>>{
           {"/getaccuracy/", "accuracy"},
           {"/getauc/", "auc"},
           {"/getcrossentropy/", "cross_entropy"},
           {"/getmae/", "mae"},
           {"/getrmse/", "rmse"},
           {"/getrsquared/", "rsquared"}}) {
    b.declare(route, GUARDED, ANY,
              page(p, route, 1, none, pv::empty_score_plot(score),
                   [score = score](const Request& _r) {
                     return pv::new_score_plot(score, _r.rest(1), _r.vars_);
                   }));
  }
  for (const char* route :
       {"/deletepipeline/", "/deploypipeline/", "/undeploypipeline/"}) {
    b.declare(route, GUARDED, POST,
              [p, route](AuthenticatedRequest& _q, Response& _s) {
                pipeline_action(p, route, _q, _s);
              });
  }
  b.declare("/tosql/", GUARDED, POST,
            [p](AuthenticatedRequest& _q, Response& _s) { to_sql(p, _q, _s); });
}

/// The page of one pipeline.
void bind_pipeline_page_routes(const data::Projects& _projects,
                               RouteTable* _routes) {
  auto& b = *_routes;
  constexpr auto GUARDED = Access::guarded;
  constexpr auto ANY = Methods::any;
  const auto p = _projects;
  const std::optional<std::size_t> none;

  for (const auto& [route, curve] :
       std::vector<std::pair<std::string, std::string>>{
           {"/getaccuracycurve/", "accuracy"},
           {"/getliftcurve/", "lift"},
           {"/getprecisionrecallcurve/", "precision_recall"},
           {"/getroccurve/", "roc"}}) {
    b.declare(route, GUARDED, ANY,
              page(p, route, 3, 2, empty_lists({"data", "labels"}),
                   [curve = curve](const Request& _r) {
                     return pv::new_curve(curve, _r.args_[1], _r.number_,
                                          _r.vars_);
                   }));
  }
  b.declare("/getcolumnimportances/", GUARDED, ANY,
            page(p, "/getcolumnimportances/", 3, 2, empty_chart(),
                 [](const Request& _r) {
                   return pv::new_column_importances(_r.args_[1], _r.number_,
                                                     _r.vars_)
                       .to_json();
                 }));
  b.declare("/getscorehistory/", GUARDED, ANY,
            page(p, "/getscorehistory/", 3, 2, empty_lists({"data"}),
                 [](const Request& _r) {
                   return data::helpers::data_rows(pv::new_score_history(
                       _r.args_[1], _r.number_, _r.vars_));
                 }));
  using Table = std::vector<std::vector<std::string>> (*)(
      const std::string&, std::int64_t, const data::StandardVariables&);
  for (const auto& [route, table] : std::vector<std::pair<std::string, Table>>{
           {"/getfeaturelearnerhyperparameters/",
            &pv::new_feature_learner_hyperparameters},
           {"/getpredictorhyperparameters/",
            &pv::new_predictor_hyperparameters},
           {"/getpreprocessorhyperparameters/",
            &pv::new_preprocessor_hyperparameters}}) {
    b.declare(route, GUARDED, ANY,
              page(p, route, 3, 2, empty_lists({"data"}),
                   [table = table](const Request& _r) {
                     return data::helpers::data_rows(
                         table(_r.args_[1], _r.number_, _r.vars_));
                   }));
  }
  b.declare(
      "/getcorrelations/", GUARDED, ANY,
      page(p, "/getcorrelations/", 4, 2, empty_chart(), [](const Request& _r) {
        return pv::new_correlations(_r.args_[1], _r.number_, _r.args_[3],
                                    _r.rest(4), _r.vars_)
            .to_json();
      }));
  b.declare("/getfeatureimportances/", GUARDED, ANY,
            page(p, "/getfeatureimportances/", 4, 2, empty_chart(),
                 [](const Request& _r) {
                   return pv::new_feature_importances(_r.args_[1], _r.number_,
                                                      _r.args_[3], _r.rest(4),
                                                      _r.vars_)
                       .to_json();
                 }));
  b.declare(
      "/getfeaturetable/", GUARDED, ANY,
      page(p, "/getfeaturetable/", 4, 2, empty_lists({"data"}),
           [](const Request& _r) {
             return data::helpers::data_rows(pv::new_feature_table(
                 _r.args_[1], _r.args_[3], _r.number_, _r.rest(4), _r.vars_));
           }));
  b.declare("/getpipelinedata/", GUARDED, ANY,
            page(p, "/getpipelinedata/", 4, 2, pv::empty_get_pipeline_data(),
                 [](const Request& _r) {
                   // The page's target index is 32 bits wide: the low 32 bits.
                   const auto target = static_cast<std::int32_t>(
                       static_cast<std::uint32_t>(_r.number_));
                   return pv::new_get_pipeline_data(_r.args_[1], target,
                                                    _r.rest(4), _r.vars_);
                 }));
  b.declare(
      "/getdatamodel/", GUARDED, ANY,
      page(p, "/getdatamodel/", 2, none,
           JsonValue(JsonValue::Object{{"html", ""}}), [](const Request& _r) {
             return JsonValue(JsonValue::Object{
                 {"html", pv::new_data_model(_r.args_[1], _r.vars_)}});
           }));
  b.declare("/getpipelineschema/", GUARDED, ANY,
            page(p, "/getpipelineschema/", 2, none,
                 JsonValue(JsonValue::Object{
                     {"peripheral", JsonValue(JsonValue::Array{})},
                     {"population", JsonValue(JsonValue::Object{})}}),
                 [](const Request& _r) {
                   return pv::new_pipeline_schema(_r.args_[1], _r.vars_);
                 }));
  b.declare("/getpipelineviewsidebardata/", GUARDED, ANY,
            page(p, "/getpipelineviewsidebardata/", 2, 1,
                 empty_lists({"ListItems"}), [](const Request& _r) {
                   return data::helpers::list_items(
                       pv::new_sidebar_data(_r.number_, _r.rest(2), _r.vars_));
                 }));
}

/// The feature page.
void bind_feature_page_routes(const data::Projects& _projects,
                              RouteTable* _routes) {
  auto& b = *_routes;
  constexpr auto GUARDED = Access::guarded;
  constexpr auto ANY = Methods::any;
  const auto p = _projects;
  const std::optional<std::size_t> none;

  b.declare("/getaveragetargets/", GUARDED, ANY,
            [p](AuthenticatedRequest& _q, Response& _s) {
              // Two numbers: the feature's and the target's index.
              const auto r = open_request(p, "/getaveragetargets/", _q, 4, 2);
              const auto target =
                  r ? data::helpers::parse_int(r->args_[3]) : std::nullopt;
              if (!r || !target) {
                write(_s, empty_lists({"data", "labels"}));
                return;
              }
              JsonValue value;
              {
                const std::shared_lock<data::ProjectLock> lock(*r->vars_.lock_);
                value = fv::new_average_targets(r->args_[1], r->number_,
                                                *target, r->vars_)
                            .to_json();
              }
              write(_s, value);
            });
  b.declare("/getfeaturedata/", GUARDED, ANY,
            page(p, "/getfeaturedata/", 2, none,
                 empty_lists({"Dependencies", "Features", "Targets"}),
                 [](const Request& _r) {
                   return fv::new_feature_data(_r.args_[1], _r.vars_).to_json();
                 }));
  b.declare("/getfeaturedensities/", GUARDED, ANY,
            page(p, "/getfeaturedensities/", 3, 2,
                 empty_lists({"data", "labels"}), [](const Request& _r) {
                   return fv::new_feature_densities(_r.args_[1], _r.number_,
                                                    _r.vars_)
                       .to_json();
                 }));
  b.declare("/getfeatureviewsidebardata/", GUARDED, ANY,
            page(p, "/getfeatureviewsidebardata/", 3, 2,
                 empty_lists({"ListItems"}), [](const Request& _r) {
                   return data::helpers::list_items(fv::new_sidebar_data(
                       _r.args_[1], _r.number_, _r.rest(3), _r.vars_));
                 }));
  b.declare("/getsqlcode/", GUARDED, ANY,
            [p](AuthenticatedRequest& _q, Response& _s) {
              const auto r = open_request(p, "/getsqlcode/", _q, 3, 2);
              if (!r) {
                send_text(_s, HTTPResponse::HTTP_OK, "");
                return;
              }
              std::string sql;
              {
                const std::shared_lock<data::ProjectLock> lock(*r->vars_.lock_);
                sql = fv::new_sql_code(r->args_[1], r->number_, r->vars_);
              }
              send_text(_s, HTTPResponse::HTTP_OK, sql,
                        "text/plain; charset=utf-8");
            });
}

}  // namespace

void bind_pipeline_routes(const data::Projects& _projects,
                          RouteTable* _routes) {
  _routes->begin_group("pipeline lists");
  bind_list_routes(_projects, _routes);
  _routes->begin_group("pipeline views");
  bind_pipeline_page_routes(_projects, _routes);
  _routes->begin_group("feature pages");
  bind_feature_page_routes(_projects, _routes);
}

}  // namespace monitor::views
