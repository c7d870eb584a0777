// One hyperparameter search of an engine, run inside the monitor: every point
// the optimiser proposes becomes a pipeline that is fitted and scored on the
// same engine.

#include "monitor/tuning/HyperOptRun.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "monitor/api/Data.hpp"
#include "monitor/api/hyperopt/Metric.hpp"
#include "monitor/gaussian/GaussianProcess.hpp"
#include "monitor/optimiser/HyperOpt.hpp"

namespace monitor::tuning::hyperoptrun {

namespace json = api::commands::json;
namespace space = hyperopt::space;
using api::commands::Var;

namespace {

// Words that mark a dimension as real-valued. They are searched for in lower-cased formatted
// names, so an entry must be lower case and free of underscores to match: "reg_lambda" becomes
// "RegLambda" and is found through "lambda".
constexpr std::array<const char*, 16> kNumericWords = {
    "alpha",           "colsample", "gridfactor",     "lambda",
    "learningrate",    "gamma",     "maxdeltastep",   "memory",
    "minchildweights", "ratedrop",  "regularization", "samplingfactor",
    "share",           "shrinkage", "skipdrop",       "subsample"};

// Words that mark a dimension as integer-valued; its samples are rounded before they are written
// into a pipeline.
constexpr std::array<const char*, 8> kDiscreteWords = {
    "maxdepth",      "maxlength",   "minnumsamples",  "nestimators",
    "nmostfrequent", "numfeatures", "numsubfeatures", "numparalleltree"};

// The formatted name of a parameter that belongs to the pipeline as a whole and not to an element
// of its lists, which is why samples of it are handled apart.
constexpr const char* kShareSelectedFeatures = "ShareSelectedFeatures";

// Matches substrings, not whole names, so list letter, position and surrounding words do not
// matter: "F0MaxDepth" contains "maxdepth".
template <std::size_t N>
bool contains_any(const std::string& _name,
                  const std::array<const char*, N>& _words) {
  std::string lower = _name;
  for (auto& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const char* w : _words) {
    if (lower.find(w) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Runs the step and puts the prefix before the message of a failure. Nested calls stack their
// prefixes, as in "Unable to convert space: Unable to convert subspace: ...". The rethrown error
// is a plain runtime_error, so callers cannot tell failures apart by type.
template <class F>
auto with_prefix(const std::string& _prefix, const F& _f) -> decltype(_f()) {
  try {
    return _f();
  } catch (const std::exception& ex) {
    throw std::runtime_error(_prefix + ex.what());
  }
}

/// Forwards the optimiser's lines to the connection's logger.
class LoggerAdapter : public optimiser::Logger {
 public:
  explicit LoggerAdapter(const api::communication::Logger* _logger)
      : logger_(_logger) {}
  void log(const std::string& _msg) const override {
    // A search may run without a logger; the optimiser's lines are then dropped.
    if (logger_) {
      logger_->log(_msg);
    }
  }

 private:
  const api::communication::Logger* logger_;
};

/// A dimension name split into its list letter, the digits of the position
/// and the formatted key.
struct NameParts {
  char letter = 0;
  std::string digits;
  std::string rest;
};

// "F12MaxDepth" splits into 'F', "12" and "MaxDepth". Nothing is rejected here: an empty name
// leaves the letter at zero, and missing digits or a missing key give empty strings for the
// callers to check.
NameParts split_name(const std::string& _name) {
  NameParts parts;
  if (_name.empty()) {
    return parts;
  }
  parts.letter = _name.front();
  std::size_t i = 1;
  while (i < _name.size() &&
         std::isdigit(static_cast<unsigned char>(_name[i]))) {
    ++i;
  }
  parts.digits = _name.substr(1, i - 1);
  parts.rest = _name.substr(i);
  return parts;
}

/// The position of the element that a dimension name addresses.
std::size_t retrieve_index(const std::string& _name, std::size_t _length) {
  const auto parts = split_name(_name);
  if (parts.digits.empty() || parts.rest.empty()) {
    throw std::runtime_error(_name + " is poorly formatted!");
  }
  std::size_t pos = 0;
  try {
    // The digits are known to be decimal, so what can still fail is a number too large for the
    // type; the error then names the dimension.
    pos = std::stoul(parts.digits);
  } catch (const std::exception& ex) {
    throw std::runtime_error("Unable to access index in " + _name + ": " +
                             ex.what());
  }
  if (pos >= _length) {
    throw std::runtime_error("Index out of bounds for " + _name + "!");
  }
  return pos;
}

// Returns a pointer into the given pipeline, valid as long as that pipeline lives. The letters are
// upper case because format_parameter_name capitalises the "f", "s" and "p" that convert_space
// puts in front. For an unknown letter the callers raise the error.
std::vector<Var>* list_of(api::commands::Pipeline* _pipeline, char _letter) {
  switch (_letter) {
    case 'F':
      return &_pipeline->feature_learners_;
    case 'S':
      return &_pipeline->feature_selectors_;
    case 'P':
      return &_pipeline->predictors_;
    default:
      return nullptr;
  }
}

json::ObjectPtr object_or_null(const Var& _v) {
  if (_v.type() == typeid(Poco::JSON::Object::Ptr)) {
    // The returned pointer shares the object with the record, so writing through it changes the
    // record itself.
    return _v.extract<Poco::JSON::Object::Ptr>();
  }
  return nullptr;
}

/// Writes the sample's value into the element's key whose formatted name is
/// the rest of the dimension name.
void update_raw_map(const std::string& _name, const std::string& _kind,
                    const std::string& _type, Poco::JSON::Object& _element,
                    double _value) {
  const auto parts = split_name(_name);
  if (parts.rest.empty()) {
    throw std::runtime_error("'" + _name + "' is not in the expected format");
  }
  for (const auto& [key, old] : _element) {
    // Both sides are compared in formatted form, and the value goes back under the original key,
    // so "max_depth" keeps its spelling. A key that the element lacks is an error further down and
    // is not added.
    if (format_parameter_name(key) != parts.rest) {
      continue;
    }
    if (_kind == space::kNumeric) {
      _element.set(key, _value);
    } else if (_kind == space::kDiscrete) {
      // The optimiser works with doubles; storing an Int64 makes the record carry 6 and not 6.0
      // for a parameter such as a depth.
      _element.set(key,
                   static_cast<Poco::Int64>(space::round_half_away(_value)));
    } else {
      throw std::runtime_error("Unsupported sample kind");
    }
    return;
  }
  throw std::runtime_error("Parameter '" + _name + "' not found in " + _type);
}

// Sets one sampled value in the element that the sample's name addresses. The elements are shared
// with the list, so the list needs no writing back, and the caller must pass a record that it
// owns.
void incorporate_sample(const space::Sample& _sample, std::vector<Var>* _list) {
  std::vector<json::ObjectPtr> elements;
  for (const auto& v : *_list) {
    auto obj = object_or_null(v);
    if (!obj) {
      // The whole list is checked before the position is read: one entry that is not an object
      // fails the sample even if it addresses another entry.
      throw std::runtime_error("Could not parse raw maps");
    }
    elements.push_back(obj);
  }
  const auto pos = retrieve_index(_sample.name_, elements.size());
  auto& element = *elements[pos];
  // The type serves the error message of update_raw_map alone, yet an element without a string
  // here is refused.
  if (!element.has("type_")) {
    throw std::runtime_error("Field named 'type_' does not exist");
  }
  const auto type = element.get("type_");
  if (!type.isString()) {
    throw std::runtime_error("'type_' must be a string");
  }
  update_raw_map(_sample.name_, _sample.kind_, type.extract<std::string>(),
                 element, _sample.value_);
}

/// A sample of a dimension that an earlier evaluation lacks, read from the
/// base pipeline.
space::Sample add_missing(const space::Dimension& _dim,
                          const api::commands::Pipeline& _base) {
  if (_dim.name_.find(kShareSelectedFeatures) != std::string::npos) {
    // The value comes from the pipeline's own field, since no list element holds it.
    return {_dim.name_, _base.share_selected_features_, "", space::kNumeric};
  }
  // list_of takes a mutable pipeline while the base is const, hence the copy; it is read and not
  // changed.
  auto copy = _base;
  const auto* list = list_of(&copy, _dim.name_.empty() ? 0 : _dim.name_[0]);
  if (!list) {
    throw std::runtime_error("Unknown dimension '" + _dim.name_);
  }
  const auto parts = split_name(_dim.name_);
  if (parts.digits.empty() || parts.rest.empty()) {
    throw std::runtime_error(_dim.name_ + " is poorly formatted!");
  }
  std::size_t pos = 0;
  try {
    pos = std::stoul(parts.digits);
  } catch (const std::exception& ex) {
    throw std::runtime_error(std::string("Unable to access index: ") +
                             ex.what());
  }
  if (pos >= list->size()) {
    throw std::runtime_error("could not add parameter: Index out of range");
  }
  const auto element = object_or_null((*list)[pos]);
  if (!element) {
    throw std::runtime_error("could not cast to raw map");
  }
  for (const auto& [key, value] : *element) {
    if (_dim.name_.find(format_parameter_name(key)) == std::string::npos) {
      continue;
    }
    // Strings and booleans are refused and not converted, so a parameter such as "5" in quotes
    // does not pass as a number.
    if (value.isEmpty() || value.isString() || value.isBoolean() ||
        !value.isNumeric()) {
      throw std::runtime_error("could not cast to float64");
    }
    if (_dim.kind_ != space::kNumeric && _dim.kind_ != space::kDiscrete) {
      throw std::runtime_error("Unsupported sample kind");
    }
    return {_dim.name_, value.convert<double>(), "", _dim.kind_};
  }
  throw std::runtime_error("Parameter '" + _dim.name_ + "' not found");
}

/// Makes an earlier evaluation fit the space: drops samples of dimensions
/// that are gone and fills in those that are new from the base pipeline.
space::Evaluation filter(const space::Evaluation& _evaluation,
                         const space::Space& _space,
                         const api::commands::Pipeline& _base) {
  space::Evaluation out;
  out.score_ = _evaluation.score_;
  for (const auto& s : _evaluation.point_) {
    const bool known = std::any_of(
        _space.begin(), _space.end(),
        [&](const space::Dimension& _d) { return _d.name_ == s.name_; });
    // A sample of another kind is dropped even if its dimension still exists.
    if (known && (s.kind_ == space::kNumeric || s.kind_ == space::kDiscrete)) {
      out.point_.push_back({s.name_, s.value_, "", s.kind_});
    }
  }
  for (const auto& d : _space) {
    // The search runs over the samples kept, not the original ones, so a dimension whose sample
    // was dropped for its kind is filled in again.
    const bool present = std::any_of(
        out.point_.begin(), out.point_.end(),
        [&](const space::Sample& _s) { return _s.name_ == d.name_; });
    if (!present) {
      out.point_.push_back(add_missing(d, _base));
    }
  }
  return out;
}

void subspace_to_space(const std::string& _letter, std::size_t _pos,
                       const api::commands::Subspace& _subspace,
                       space::Space* _out) {
  // An element without a subspace adds no dimensions but still holds its position: if the first
  // predictor has none, the second one's dimensions start with "P1".
  if (!_subspace) {
    return;
  }
  for (const auto& [key, value] : *_subspace) {
    // The letter and position make the name unique across the lists and let the objective find the
    // element again. "f", 0 and "max_depth" give "f0_max_depth", formatted below as "F0MaxDepth".
    const auto unique = _letter + std::to_string(_pos) + "_" + key;
    if (!json::is_array(value)) {
      throw std::runtime_error("'" + unique +
                               "' must have exactly two values !");
    }
    const auto arr = json::as_array(value, unique);
    if (arr->size() != 2) {
      throw std::runtime_error("'" + unique +
                               "' must have exactly two values !");
    }
    const auto is_number = [](const Var& _v) {
      // Strings and booleans are turned away before the numeric test, so a bound must be a real
      // JSON number.
      return !_v.isEmpty() && !_v.isString() && !_v.isBoolean() &&
             _v.isNumeric();
    };
    if (!is_number(arr->get(0))) {
      throw std::runtime_error("Could not transform first element to float64!");
    }
    if (!is_number(arr->get(1))) {
      throw std::runtime_error(
          "Could not transform second element to float64!");
    }
    space::Dimension dim;
    dim.name_ = format_parameter_name(unique);
    dim.min_ = arr->get(0).convert<double>();
    dim.max_ = arr->get(1).convert<double>();
    // The numeric words are tried first, so a name that matches both lists becomes numeric. A new
    // tunable parameter needs a word in one of the lists, or its space is refused as unknown.
    if (contains_any(dim.name_, kNumericWords)) {
      dim.kind_ = space::kNumeric;
    } else if (contains_any(dim.name_, kDiscreteWords)) {
      dim.kind_ = space::kDiscrete;
    } else {
      throw std::runtime_error("Unknown dimension '" + dim.name_ + "'");
    }
    _out->push_back(std::move(dim));
  }
}

}  // namespace

// ----------------------------------------------------------------------------

Poco::JSON::Object::Ptr ParamEvaluation::to_json() const {
  auto obj = json::new_object();
  // optimize reads earlier evaluations under these same two keys, so the entries written here can
  // be given to a later search.
  obj->set("evaluation", evaluation_.to_json());
  obj->set("pipeline_name", pipeline_name_);
  return obj;
}

// Drops underscores and capitalises the letter after each: "f0_max_depth" gives "F0MaxDepth".
// Leading, trailing and doubled underscores vanish, so "max_depth_" and "max_depth" share one
// formatted name. Other letters keep their case.
std::string format_parameter_name(const std::string& _key) {
  std::string out;
  bool start = true;
  for (const char c : _key) {
    if (c == '_') {
      start = true;
      continue;
    }
    out += start
               ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
               : c;
    start = false;
  }
  return out;
}

// Flattens the three lists into one space, feature learners first, then feature selectors, then
// predictors. The lower-case letters become the capitals that list_of expects once the names are
// formatted.
space::Space convert_space(const api::commands::Space& _space) {
  space::Space out;
  const std::array<
      std::pair<const char*, const std::vector<api::commands::Subspace>*>, 3>
      lists = {{{"f", &_space.feature_learners_},
                {"s", &_space.feature_selectors_},
                {"p", &_space.predictors_}}};
  for (const auto& [letter, list] : lists) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      with_prefix("Unable to convert subspace: ",
                  [&] { subspace_to_space(letter, i, (*list)[i], &out); });
    }
  }
  return out;
}

double extract_score(const std::map<std::string, std::vector<double>>& _scores,
                     const std::string& _metric) {
  // The optimiser minimises, so the score may be turned round here. It must not be mixed with the
  // scores that the tuning helpers compare, which keep the metric's own direction.
  return api::hyperopt::Metric::from_string(_metric).to_minimise(_scores);
}

namespace {

// A missing record reads as an empty one, so that the parser names what it
// lacks.
std::unique_ptr<api::data::ViewOrDataFrame> parse_table(const Var& _value,
                                                        int _port) {
  return api::data::parse(_value.isEmpty() ? Var(json::new_object()) : _value,
                          _port);
}

}  // namespace

Tables retrieve_data_frames(int _port, const Var& _training,
                            const Var& _validation,
                            const std::vector<Var>& _peripheral) {
  // Both the tuning routines and a single search fetch their tables here. The prefixes tell which
  // table failed, and the peripheral tables keep the order in which they were given.
  Tables t;
  t.population_training_ =
      with_prefix("Unable to retrieve population table for training: ",
                  [&] { return Table(parse_table(_training, _port)); });
  t.population_validation_ =
      with_prefix("Unable to retrieve population table for validation: ",
                  [&] { return Table(parse_table(_validation, _port)); });
  for (const auto& p : _peripheral) {
    t.peripheral_.push_back(
        with_prefix("Unable to retrieve peripheral table: ",
                    [&] { return Table(parse_table(p, _port)); }));
  }
  return t;
}

// ----------------------------------------------------------------------------

optimiser::HyperOpt make_optimiser(const api::commands::Hyperopt& _cmd) {
  optimiser::HyperOpt opt;

  // Splits the budget into random points and points proposed by the surrogate: 40 iterations at a
  // ratio of 0.6 give 24 burn-ins and 40 - 24 = 16 guided ones. Subtracting, instead of rounding
  // twice, keeps the sum equal to the budget.
  const auto burn_ins = static_cast<std::int64_t>(space::round_half_away(
      static_cast<double>(_cmd.n_iter_) * _cmd.ratio_iter_));
  opt.params_ = with_prefix("Unable to create new hyperopt.Params: ", [&] {
    return optimiser::new_params(
        _cmd.optimization_algorithm_, _cmd.optimization_burn_in_algorithm_,
        _cmd.optimization_burn_ins_, _cmd.seed_,
        _cmd.surrogate_burn_in_algorithm_, burn_ins, _cmd.n_iter_ - burn_ins);
  });

  const auto gp_params = with_prefix("Unable to create new gp.Params: ", [&] {
    // The parameters start out noise-free; the mode is settled below, once the nugget has been
    // looked at.
    return gaussian::gp::new_params(
        _cmd.gaussian_kernel_, _cmd.gaussian_optimization_algorithm_,
        _cmd.gaussian_optimization_burn_in_algorithm_,
        _cmd.gaussian_optimization_burn_ins_, gaussian::gp::kNoiseFree, 1,
        _cmd.seed_, gaussian::gp::default_trend_function());
  });
  auto gp = std::make_shared<gaussian::gp::GaussianProcess>(gp_params);
  // Scores come on any scale (an RMSE of normalised data, a negated AUC, a
  // sum of squares): the nugget is read on that scale, the fit sees the
  // scores standardised.
  gp->set_standardised_scores(true);
  // A nugget of zero or below means noise-free, so it is not handed to the process at all.
  if (_cmd.gaussian_nugget_ > 0.0) {
    gp->set_mode(gaussian::gp::kNoisy);
    gp->set_nugget(_cmd.gaussian_nugget_);
  } else {
    gp->set_mode(gaussian::gp::kNoiseFree);
  }
  opt.set_surrogate(gp);
  return opt;
}

HyperOptRun::HyperOptRun(const std::string& _body, int _engine_port)
    : engine_port_(_engine_port) {
  with_prefix("Unable to deserialize input string: ", [&] {
    // The command and the three table records are read from the same object; the tables stay raw
    // here and are resolved when optimize runs.
    const auto obj = json::parse_object(_body);
    cmd_ = api::commands::Hyperopt::from_json(*obj);
    json::get(*obj, "population_training_df_", &population_training_df_);
    json::get(*obj, "population_validation_df_", &population_validation_df_);
    json::get(*obj, "peripheral_dfs_", &peripheral_dfs_);
  });
}

// Runs the whole search: checks the earlier evaluations, fetches the tables, sets up the
// optimiser, replays the earlier evaluations into it and then lets it call the objective. The
// order matters, because the objective relies on the tables and on the names collected first.
void HyperOptRun::optimize(const api::communication::Logger* _logger) {
  // The pipelines of the earlier evaluations, in their order.
  pipeline_names_.clear();
  total_evaluations_.clear();
  for (const auto& entry : cmd_.evaluations_) {
    if (!entry || !entry->has("pipeline_name")) {
      throw std::runtime_error(
          "Evaluation does not contains no 'pipeline_name'");
    }
    const auto name = entry->get("pipeline_name");
    if (!name.isString()) {
      throw std::runtime_error("'pipeline_name' is not a string");
    }
    pipeline_names_.push_back(name.extract<std::string>());
  }

  tables_ = retrieve_data_frames(engine_port_, population_training_df_,
                                 population_validation_df_, peripheral_dfs_);

  auto opt = make_optimiser(cmd_);
  // The callback captures this object, which therefore has to stay in place until the optimiser is
  // done.
  opt.objective_function_ = [this](const space::Point& _p) {
    return objective(_p);
  };

  const auto converted = with_prefix("Unable to convert space: ", [&] {
    return convert_space(cmd_.param_space_);
  });
  with_prefix("Unable to set space: ", [&] { opt.set_space(converted); });

  if (!cmd_.evaluations_.empty()) {
    // The filter matches samples by the formatted dimension names, so it needs the converted space
    // and not the one in the command.
    const auto space_now = convert_space(cmd_.param_space_);
    std::vector<space::Evaluation> earlier;
    with_prefix("Unable to parse evaluations: ", [&] {
      for (const auto& entry : cmd_.evaluations_) {
        const auto text = json::stringify(Var(entry));
        const auto obj = json::parse_object(text);
        earlier.push_back(space::Evaluation::from_json(
            *json::as_object(obj->get("evaluation"), "evaluation")));
      }
    });
    with_prefix("Unable to filter evaluations: ", [&] {
      for (auto& e : earlier) {
        e = filter(e, space_now, cmd_.pipeline_record_);
      }
    });
    // Until the search ends, the evaluations are those made so far: a
    // search that is cancelled or fails keeps them.
    for (std::size_t i = 0; i < earlier.size(); ++i) {
      // Name and evaluation belong together by index, since both were read from the same list in
      // the same order. The copies must be made before the evaluations are moved into the
      // optimiser below.
      total_evaluations_.push_back({earlier[i], pipeline_names_[i]});
    }
    with_prefix("Unable to update evaluations: ",
                [&] { opt.update(std::move(earlier)); });
  }

  const LoggerAdapter logger(_logger);
  with_prefix("Error during the hyperparameter optimization: ",
              [&] { opt.optimize(&logger); });

  // The interim list is replaced by the optimiser's own. Pairing by index works as long as the
  // optimiser keeps the earlier evaluations first and adds one per successful call of the
  // objective, because the names grow in that order.
  total_evaluations_.clear();
  const auto& evaluations = opt.evaluations();
  for (std::size_t i = 0; i < evaluations.size(); ++i) {
    // An evaluation with no name at its index gets an empty one, which avoids reading past the
    // end.
    total_evaluations_.push_back({evaluations[i], i < pipeline_names_.size()
                                                      ? pipeline_names_[i]
                                                      : std::string()});
  }
}

// Turns one proposed point into a score: the samples are written into a copy of the pipeline
// record, and the resulting pipeline is fitted on the training tables and scored on the validation
// tables. A failure in a step ends the search through the exception.
double HyperOptRun::objective(const space::Point& _point) {
  // incorporate_sample writes through shared objects, so a shallow copy would carry the values of
  // one point over into the base record and the next point.
  auto record = cmd_.pipeline_record_.deep_copy();
  for (const auto& sample : _point) {
    const auto parts = split_name(sample.name_);
    // This parameter has no place in a list element; it is set on the finished pipeline below.
    if (parts.rest == kShareSelectedFeatures) {
      continue;
    }
    auto* list = list_of(&record, parts.letter);
    if (!list) {
      throw std::runtime_error("Unknown dimension '" + sample.name_ + "'");
    }
    incorporate_sample(sample, list);
  }

  auto pipe = with_prefix("Unable to create new pipeline: ", [&] {
    auto p = api::pipeline::from_command(record);
    p.port(engine_port_);
    auto tags = cmd_.pipeline_record_.tags_;
    // The tag ties the pipeline to its search, and clean_up_failed in the helpers finds the
    // leftovers of a failed search by it. The tags are a copy, so the base record does not collect
    // one more per point.
    tags.push_back("hyperopt-" + cmd_.name_);
    p.tags(tags);
    return p;
  });
  for (const auto& sample : _point) {
    if (split_name(sample.name_).rest == kShareSelectedFeatures) {
      pipe.share_selected_features(sample.value_);
    }
  }

  with_prefix("Unable to fit pipeline: ", [&] {
    if (cmd_.early_stopping_) {
      // Early stopping also sees the validation population, the same one that the score is
      // computed on.
      pipe.fit_with_early_stopping(nullptr, tables_.population_training_,
                                   tables_.population_validation_,
                                   tables_.peripheral_);
    } else {
      pipe.fit(nullptr, tables_.population_training_, tables_.peripheral_);
    }
  });
  const auto scores = with_prefix("Unable to score pipeline: ", [&] {
    return pipe.score(nullptr, tables_.population_validation_,
                      tables_.peripheral_);
  });
  const double score = with_prefix("Unable to extract score: ", [&] {
    return extract_score(scores, cmd_.score_);
  });
  // The name is recorded after fitting and scoring have succeeded, so a failing point leaves
  // neither a name nor an evaluation and the two lists stay in step.
  pipeline_names_.push_back(pipe.name());
  space::Evaluation done;
  done.point_ = _point;
  done.score_ = score;
  total_evaluations_.push_back({done, pipe.name()});
  // The callback gets a reference into the list, which the next evaluation may invalidate; a
  // receiver that needs the entry for longer must copy it.
  if (on_evaluation_) on_evaluation_(total_evaluations_.back());
  return score;
}

// During a search this shows the evaluations made so far, afterwards the optimiser's final list;
// without evaluations it is an empty array.
std::string HyperOptRun::total_evaluations_json() const {
  Poco::JSON::Array::Ptr arr = new Poco::JSON::Array();
  for (const auto& e : total_evaluations_) {
    arr->add(e.to_json());
  }
  return json::stringify(Var(arr));
}

}  // namespace monitor::tuning::hyperoptrun
