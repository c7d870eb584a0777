// The hyperparameter tables of a pipeline's feature learners, predictors
// and preprocessors: one row [setting, description, value] per setting, the
// settings and their texts from the record table.

#include <string>
#include <variant>
#include <vector>

#include "monitor/api/FeatureLearning.hpp"
#include "monitor/api/Predictors.hpp"
#include "monitor/api/Preprocessors.hpp"
#include "monitor/data/helpers/Tables.hpp"
#include "monitor/data/pipelineview/PipelineView.hpp"

namespace monitor::data::pipelineview {

namespace {

using Rows = std::vector<std::vector<std::string>>;
namespace fl = api::featurelearning;
namespace pr = api::predictors;
namespace pp = api::preprocessors;

/// The text of a value as the page shows it.
std::string text(const api::records::PageValue& _value) {
  struct Visitor {
    std::string operator()(bool _v) const { return _v ? "true" : "false"; }
    std::string operator()(std::int64_t _v) const { return std::to_string(_v); }
    std::string operator()(std::uint64_t _v) const {
      return std::to_string(_v);
    }
    std::string operator()(double _v) const {
      return helpers::round_metric(_v);
    }
    std::string operator()(const std::string& _v) const { return _v; }
    std::string operator()(const std::vector<std::string>& _v) const {
      return fl::Aggregations(_v.begin(), _v.end()).to_string();
    }
  };
  return std::visit(Visitor{}, _value);
}

/// The row of the record's type, then a row per key the record table puts
/// on the page (written into each record's page_rows()).
Rows rows_of(const api::records::Part& _part, const char* _what,
             const std::string& _shown_type) {
  Rows rows{{"type", _what, _shown_type}};
  for (const auto& row : _part.page_rows()) {
    rows.push_back({row.name_, row.help_, text(row.value_)});
  }
  return rows;
}

/// The entry at `_ix` of the pipeline's list; nullptr when there is none.
template <class Member>
const api::commands::json::ObjectPtr* entry(const std::string& _name,
                                            std::int64_t _ix,
                                            const StandardVariables& _vars,
                                            Member _member) {
  const auto* pipe = helpers::get_pipeline(_name, _vars);
  if (pipe == nullptr) return nullptr;
  const auto& list = pipe->*_member;
  if (_ix < 0 || static_cast<std::size_t>(_ix) >= list.size()) return nullptr;
  return &list[static_cast<std::size_t>(_ix)];
}

}  // namespace

std::vector<std::vector<std::string>> new_feature_learner_hyperparameters(
    const std::string& _name, std::int64_t _ix,
    const StandardVariables& _vars) {
  const auto* e =
      entry(_name, _ix, _vars, &api::structs::Pipeline::feature_learners_);
  if (e == nullptr || !*e) return {};
  try {
    const auto learner = fl::parse(api::commands::json::Var(*e));
    return rows_of(*learner, "What kind of feature learner is used.",
                   learner->type());
  } catch (const std::exception&) {
    return {};
  }
  return {};
}

std::vector<std::vector<std::string>> new_predictor_hyperparameters(
    const std::string& _name, std::int64_t _ix,
    const StandardVariables& _vars) {
  const auto* e =
      entry(_name, _ix, _vars, &api::structs::Pipeline::predictors_);
  if (e == nullptr || !*e) return {};
  try {
    const auto predictor = pr::parse(api::commands::json::Var(*e));
    // The three XGBoost records show under the library's name.
    const auto& type = predictor->type();
    return rows_of(*predictor, "What kind of predictor is used.",
                   type.rfind("XGBoost", 0) == 0 ? "XGBoost" : type);
  } catch (const std::exception&) {
    return {};
  }
  return {};
}

std::vector<std::vector<std::string>> new_preprocessor_hyperparameters(
    const std::string& _name, std::int64_t _ix,
    const StandardVariables& _vars) {
  const auto* e =
      entry(_name, _ix, _vars, &api::structs::Pipeline::preprocessors_);
  if (e == nullptr || !*e) return {};
  try {
    const auto p = pp::parse(api::commands::json::Var(*e));
    return rows_of(*p, "What kind of preprocessor is used.", p->type());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace monitor::data::pipelineview
