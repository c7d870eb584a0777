// The gradient-boosting predictor: training with early stopping, prediction,
// importances, saving.
#include "predictors/XGBoostPredictor.hpp"

#include <string_view>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "util/Parser.hpp"
#include "util/WriteFile.hpp"
#include "jsonutils/JSON.hpp"

namespace predictors {
namespace {

/// The name under which the validation score is reported.
constexpr const char* kValidationName = "kelto_validation";

/// The format of the model bytes.
constexpr const char* kModelFormat = "{\"format\": \"ubj\"}";

/// The format of the saved model files (what the library writes to a file
/// whose name has no extension).
constexpr const char* kFileFormat = "{\"format\": \"deprecated\"}";

// The library takes its parameters as text, so floating-point settings pass through here on their
// way to set_hyperparameters.
std::string to_text(const double _value) {
  return util::Parser::to_precise_string(_value);
}

}  // namespace

// Only a strictly lower score counts as better; an equal score or NaN fails the comparison and
// adds to since_best_. With rounds_ 2 and the scores 0.5, 0.4, 0.45, 0.41 the counter goes 0, 0,
// 1, 2, and the fourth call returns true. With rounds_ 0 the first score that is no improvement
// stops training.
bool XGBoostEarlyStopping::stop_after(const double _score) {
  if (_score < best_) {
    best_ = _score;
    since_best_ = 0;
    return false;
  }
  ++since_best_;
  return since_best_ >= rounds_;
}

// ----------------------------------------------------------------------------

XGBoostPredictor::XGBoostPredictor(
    const Poco::JSON::Object& _cmd,
    const std::shared_ptr<const PredictorImpl>& _impl,
    const std::vector<Poco::JSON::Object::Ptr>& _dependencies)
    : cmd_(_cmd),
      dependencies_(_dependencies),
      hyperparams_(_cmd),
      impl_(_impl) {
  // The other methods dereference impl_ without asking again, so a null record has to fail here.
  if (!impl_) {
    throw std::runtime_error("A predictor needs its column record.");
  }
}

// Narrows the targets to floats, the only type the library takes for labels. It copies them into
// the matrix, so the local vector may go when this returns.
void XGBoostPredictor::add_target(const XGBoostMatrix& _matrix,
                                  const FloatFeature& _y) const {
  const std::vector<float> labels(_y.begin(), _y.end());
  XGBoostC::check(XGDMatrixSetFloatInfo(_matrix.handle(), "label",
                                        labels.data(), labels.size()),
                  "Setting XGBoost labels failed!", false);
}

// Returns a booster without parameters or model; fit adds the parameters, while reload_booster and
// load fill in a model.
XGBoostC::BoosterPtr XGBoostPredictor::allocate_booster(
    const std::vector<DMatrixHandle>& _matrices) const {
  // The library writes its handle into this heap slot. Until the check has passed, a plain
  // unique_ptr owns the slot, so a failed creation frees only the slot and never hands an empty
  // handle to BoosterPtr.
  auto slot = std::make_unique<BoosterHandle>(nullptr);
  XGBoostC::check(
      XGBoosterCreate(_matrices.empty() ? nullptr : _matrices.data(),
                      _matrices.size(), slot.get()),
      "Could not create XGBoost handle!", false);
  return XGBoostC::BoosterPtr(slot.release());
}

// Each call builds a separate booster from model_, which is only read. The callers own the result,
// and buffers the library returns from it stay valid only as long as that booster lives.
XGBoostC::BoosterPtr XGBoostPredictor::reload_booster(
    const std::vector<DMatrixHandle>& _matrices) const {
  auto booster = allocate_booster(_matrices);
  XGBoostC::check(
      XGBoosterLoadModelFromBuffer(*booster, model_.data(), model_.size()),
      "Could not reload booster: ");
  // The thread count comes from this object's hyperparameters, not from the model bytes, so it is
  // set after loading.
  XGBoostC::check(
      XGBoosterSetParam(
          *booster, "nthread",
          std::to_string(PredictorImpl::get_num_threads(hyperparams_.n_jobs_))
              .c_str()),
      "Could not set the XGBoost parameter 'nthread': ");
  return booster;
}

// Copies the columns into one row-major float matrix for the library. Row counts are compared
// first because the copy below indexes every column up to nrows without a bounds check.
XGBoostMatrix XGBoostPredictor::convert_to_in_memory_dmatrix_dense(
    const std::vector<FloatFeature>& _X_numerical) const {
  if (_X_numerical.empty()) {
    throw std::runtime_error("You must provide at least one column of data!");
  }
  // front() needs at least one column, which the check above ensures.
  const size_t nrows = _X_numerical.front().size();
  const size_t ncols = _X_numerical.size();
  for (const auto& col : _X_numerical) {
    if (col.size() != nrows) {
      throw std::runtime_error("All columns must have the same length!");
    }
  }
  // Row-major copy, a block of rows at a time, so that the writes of one
  // block stay in the cache.
  constexpr size_t kBlock = 1024;
  // Row i, column j lands at i * ncols + j: with 3 columns, row 2 of column 1 goes to index 7.
  std::vector<float> values(nrows * ncols);
  for (size_t begin = 0; begin < nrows; begin += kBlock) {
    // The last block may be shorter: 2500 rows give blocks of 1024, 1024 and 452.
    const size_t end = std::min(nrows, begin + kBlock);
    for (size_t j = 0; j < ncols; ++j) {
      const double* col = _X_numerical[j].data();
      for (size_t i = begin; i < end; ++i) {
        values[i * ncols + j] = static_cast<float>(col[i]);
      }
    }
  }
  // The library copies the values while it creates the matrix, so the local buffer need not
  // outlive this function.
  auto slot = std::make_unique<DMatrixHandle>(nullptr);
  // NaN marks missing values, so that every real value (-1.0 included) is
  // a value.
  XGBoostC::check(XGDMatrixCreateFromMat_omp(
                      values.data(), nrows, ncols, std::nanf(""), slot.get(),
                      PredictorImpl::get_num_threads(hyperparams_.n_jobs_)),
                  "Creating XGBoost DMatrix from Matrix failed: ");
  // A default Iterator holds a null pointer to the dense iterator; together with the null cache it
  // marks a matrix that depends on nothing but itself.
  return XGBoostMatrix(XGBoostC::DMatrixPtr(slot.release()),
                       XGBoostMatrix::Iterator(), nullptr);
}

// Builds the matrix through the record's encodings, which are matched to the categorical columns
// by position, so the two counts must agree before make_csr runs.
XGBoostMatrix XGBoostPredictor::convert_to_in_memory_dmatrix_sparse(
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical) const {
  if (_X_categorical.size() != impl_->encodings_.size()) {
    throw std::runtime_error("Expected " +
                             std::to_string(impl_->encodings_.size()) +
                             " categorical columns, got " +
                             std::to_string(_X_categorical.size()) + ".");
  }
  const auto csr = impl_->make_csr<float, unsigned int, unsigned long>(
      _X_categorical, _X_numerical);
  // The row pointers are passed on through a reinterpret_cast to size_t, which works only if both
  // types have the same width; a platform where they differ fails to compile.
  static_assert(sizeof(unsigned long) == sizeof(size_t));
  auto slot = std::make_unique<DMatrixHandle>(nullptr);
  // The library wants the length of the row pointer array, which is one more than the number of
  // rows: 3 rows have 4 entries. The column count is passed explicitly, so columns without any
  // stored value at the right edge still count towards the width.
  XGBoostC::check(XGDMatrixCreateFromCSREx(
                      reinterpret_cast<const size_t*>(csr.indptr_.data()),
                      csr.indices_.data(), csr.data_.data(), csr.indptr_.size(),
                      csr.data_.size(), csr.ncols_, slot.get()),
                  "Creating XGBoost DMatrix from CSRMatrix failed: ");
  return XGBoostMatrix(XGBoostC::DMatrixPtr(slot.release()),
                       XGBoostMatrix::Iterator(), nullptr);
}

namespace {

/// Creates the library matrix from the iterator's callbacks and fails with
/// the first failure of a batch.
template <class IteratorType>
XGBoostMatrix from_callbacks(std::unique_ptr<IteratorType> _iterator,
                             DataIterResetCallback* _reset,
                             XGDMatrixCallbackNext* _next,
                             const std::filesystem::path& _cache_parent,
                             const std::string& _msg) {
  // Made before the library matrix because the cache files are written while that matrix is being
  // built. If anything below throws, the folder is removed again.
  auto cache = std::make_unique<XGBoostCacheFolder>(_cache_parent);
  std::string prefix;
  // The path goes into a JSON string, so quotes and backslashes get a backslash in front: a"b
  // becomes a\"b. Otherwise such a path would break the config.
  for (const char c : (cache->path() / "cache").string()) {
    if (c == '"' || c == '\\') {
      prefix += '\\';
    }
    prefix += c;
  }
  // The library's JSON reader takes NaN as a number.
  const std::string config =
      "{\"missing\": NaN, \"cache_prefix\": \"" + prefix + "\"}";
  auto slot = std::make_unique<DMatrixHandle>(nullptr);
  // The library keeps the raw iterator pointer as the callback handle. Moving the unique_ptr into
  // the result later does not move the iterator itself, so that pointer stays valid.
  const int result =
      XGDMatrixCreateFromCallback(_iterator.get(), _iterator->proxy(), _reset,
                                  _next, config.c_str(), slot.get());
  // Takes ownership before the checks below can throw, so a matrix that was created is freed on
  // that path as well.
  XGBoostC::DMatrixPtr dmatrix(result == 0 ? slot.release() : nullptr);
  // A failed batch ends the pass as if the data were complete, so result can be 0 for a matrix
  // that lacks rows. The iterator's own message is therefore checked first, and it also says more
  // than the library's error would.
  if (!_iterator->error().empty()) {
    throw std::runtime_error(_msg + _iterator->error());
  }
  XGBoostC::check(result, _msg);
  return XGBoostMatrix(std::move(dmatrix),
                       XGBoostMatrix::Iterator(std::move(_iterator)),
                       std::move(cache));
}

}  // namespace

// Targets are handed over batch by batch by the iterator, so add_target is not needed for this
// matrix.
XGBoostMatrix XGBoostPredictor::convert_to_memory_mapped_dmatrix_dense(
    const std::vector<FloatFeature>& _numerical,
    const std::optional<FloatFeature>& _target,
    const std::filesystem::path& _cache_parent) const {
  if (_numerical.empty()) {
    throw std::runtime_error("You must provide at least one column of data!");
  }
  return from_callbacks(
      std::make_unique<XGBoostIteratorDense>(_numerical, _target),
      XGBoostIteratorDense__reset, XGBoostIteratorDense__next, _cache_parent,
      "Creating XGBoost DMatrix from Matrix failed: ");
}

// Needs at least one categorical column, while _numerical may be empty. The iterator shares impl_,
// so the encodings live as long as the matrix that reads them.
XGBoostMatrix XGBoostPredictor::convert_to_memory_mapped_dmatrix_sparse(
    const std::vector<IntFeature>& _categorical,
    const std::vector<FloatFeature>& _numerical,
    const std::optional<FloatFeature>& _target,
    const std::filesystem::path& _cache_parent) const {
  if (_categorical.empty()) {
    throw std::runtime_error("You must provide at least one column of data!");
  }
  return from_callbacks(std::make_unique<XGBoostIteratorSparse>(
                            _categorical, _numerical, _target, impl_),
                        XGBoostIteratorSparse__reset,
                        XGBoostIteratorSparse__next, _cache_parent,
                        "Creating sparse XGBoost DMatrix from Matrix failed: ");
}

// Fit and predict both come through here, so for the same kind of input they get the same column
// layout. A single categorical column is enough to choose the sparse form for everything.
XGBoostMatrix XGBoostPredictor::make_matrix(
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical,
    const std::optional<FloatFeature>& _y) const {
  if (_X_categorical.empty() && _X_numerical.empty()) {
    throw std::runtime_error("You must provide at least some features!");
  }
  auto matrix =
      _X_categorical.empty()
          ? convert_to_in_memory_dmatrix_dense(_X_numerical)
          : convert_to_in_memory_dmatrix_sparse(_X_categorical, _X_numerical);
  // Without a target, as in predict, the matrix stays unlabelled.
  if (_y) {
    add_target(matrix, *_y);
  }
  return matrix;
}

// Has to run before the first boosting step. Any parameter the library rejects ends the fit with
// the parameter's name in the message.
void XGBoostPredictor::set_hyperparameters(BoosterHandle _booster,
                                           const bool _external) const {
  const auto& h = hyperparams_;
  // Everything is sent as text, with flags as "1" or "0". The objective "reg:linear" is sent under
  // its newer name "reg:squarederror"; other objectives pass unchanged.
  const std::vector<std::pair<std::string, std::string>> params = {
      {"alpha", to_text(h.reg_alpha_)},
      {"booster", h.booster_},
      {"colsample_bytree", to_text(h.colsample_bytree_)},
      {"colsample_bylevel", to_text(h.colsample_bylevel_)},
      {"eta", to_text(h.learning_rate_)},
      {"gamma", to_text(h.gamma_)},
      {"lambda", to_text(h.reg_lambda_)},
      {"max_delta_step", to_text(h.max_delta_step_)},
      {"max_depth", std::to_string(h.max_depth_)},
      {"min_child_weight", to_text(h.min_child_weights_)},
      {"num_parallel_tree", std::to_string(h.num_parallel_tree_)},
      {"normalize_type", h.normalize_type_},
      {"nthread", std::to_string(PredictorImpl::get_num_threads(h.n_jobs_))},
      {"objective",
       h.objective_ == "reg:linear" ? "reg:squarederror" : h.objective_},
      {"one_drop", h.one_drop_ ? "1" : "0"},
      {"rate_drop", to_text(h.rate_drop_)},
      {"sample_type", h.sample_type_},
      {"silent", h.silent_ ? "1" : "0"},
      {"skip_drop", to_text(h.skip_drop_)},
      {"subsample", to_text(h.subsample_)}};
  for (const auto& [name, value] : params) {
    XGBoostC::check(XGBoosterSetParam(_booster, name.c_str(), value.c_str()),
                    "Could not set the XGBoost parameter '" + name + "': ");
  }
  // A tree method set by the user wins. Without one, "approx" is chosen only if _external and
  // external_memory_ both hold; fit passes false, so its in-memory training keeps the library's
  // default.
  if (!h.tree_method_.empty()) {
    XGBoostC::check(
        XGBoosterSetParam(_booster, "tree_method", h.tree_method_.c_str()),
        "Could not set the XGBoost parameter 'tree_method': ");
  } else if (_external && h.external_memory_) {
    XGBoostC::check(XGBoosterSetParam(_booster, "tree_method", "approx"),
                    "Could not set the XGBoost parameter 'tree_method': ");
  }
}

// Has the library score the validation matrix after step _i and reads the number out of its text
// reply, such as "[0]\tkelto_validation-rmse:0.512", which gives 0.512. The metric is the one the
// library pairs with the objective.
double XGBoostPredictor::evaluate_iter(const XGBoostMatrix& _valid,
                                       BoosterHandle _booster,
                                       const int _i) const {
  DMatrixHandle matrices[] = {_valid.handle()};
  const char* names[] = {kValidationName};
  const char* result = nullptr;
  XGBoostC::check(
      XGBoosterEvalOneIter(_booster, _i, matrices, names, 1, &result),
      "XGBoost: Evaluating tree or linear model " + std::to_string(_i + 1) +
          " failed: ");
  // Copied at once, since the buffer belongs to the library. A null result becomes an empty text,
  // which fails in the parsing below with a proper message.
  const std::string text = result ? result : "";
  // Searching from the end takes the last score if the text holds several.
  const auto colon = text.rfind(':');
  const auto number =
      colon == std::string::npos ? text : text.substr(colon + 1);
  try {
    // The text "nan" parses without an error; the NaN then counts as no improvement in stop_after.
    return std::stod(number);
  } catch (const std::exception&) {
    throw std::runtime_error(
        "XGBoost: The validation score of tree or linear "
        "model " +
        std::to_string(_i + 1) + " is no number: '" + text + "'.");
  }
}

// Adds one boosting step per iteration to _booster, scores it if there is a validation set, and
// reports progress. The booster keeps all steps up to the stop, including those after the best
// score.
void XGBoostPredictor::fit_handle(
    const std::shared_ptr<const logging::AbstractLogger>& _logger,
    const XGBoostMatrix& _train, const std::optional<XGBoostMatrix>& _valid,
    BoosterHandle _booster) const {
  const auto n = hyperparams_.n_estimators_;
  // The library counts iterations in int, so a larger n_estimators_ is capped at the largest int
  // instead of wrapping to a negative number.
  const int iterations =
      n > static_cast<uint64_t>(std::numeric_limits<int>::max())
          ? std::numeric_limits<int>::max()
          : static_cast<int>(n);
  const std::string what = hyperparams_.booster_ == "gblinear"
                               ? "XGBoost: Trained linear model "
                               : "XGBoost: Trained tree ";
  const auto report = [&](int _i, int _total) {
    if (_logger) {
      // The product is formed in 64 bits because (_i + 1) * 100 would overflow an int beyond about
      // 21 million iterations. Step index 4 of 20 gives 5 * 100 / 20 = 25%.
      const auto percent = static_cast<int>(static_cast<int64_t>(_i + 1) * 100 /
                                            static_cast<int64_t>(_total));
      _logger->log(what + std::to_string(_i + 1) +
                   ". Progress: " + std::to_string(percent) + "%.");
    }
  };

  XGBoostEarlyStopping early_stopping(hyperparams_.early_stopping_rounds_);
  for (int i = 0; i < iterations; ++i) {
    XGBoostC::check(XGBoosterUpdateOneIter(_booster, i, _train.handle()),
                    "XGBoost: Fitting tree or linear model " +
                        std::to_string(i + 1) + " failed: ");
    // Without a validation set no score is taken, so all iterations run whatever the patience is.
    if (_valid) {
      const double score = evaluate_iter(*_valid, _booster, i);
      if (early_stopping.stop_after(score)) {
        // Passing i + 1 as the total makes the last message read 100% when training stops early.
        report(i, i + 1);
        return;
      }
    }
    report(i, iterations);
  }
}

// The buffer belongs to the booster, so the bytes are copied before it can be freed or used again.
std::vector<char> XGBoostPredictor::store(BoosterHandle _booster) {
  bst_ulong len = 0;
  const char* bytes = nullptr;
  XGBoostC::check(
      XGBoosterSaveModelToBuffer(_booster, kModelFormat, &len, &bytes),
      "Storing of booster failed!", false);
  return std::vector<char>(bytes, bytes + len);
}

// Checks the input, builds the matrices, trains a temporary booster and keeps only its bytes.
// model_ is assigned last, so a fit that throws leaves an earlier model as it was.
std::string XGBoostPredictor::fit(
    const std::shared_ptr<const logging::AbstractLogger>& _logger,
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical, const FloatFeature& _y,
    const std::optional<std::vector<IntFeature>>& _X_categorical_valid,
    const std::optional<std::vector<FloatFeature>>& _X_numerical_valid,
    const std::optional<FloatFeature>& _y_valid) {
  impl_->check_plausibility(_X_categorical, _X_numerical, _y);

  // The three validation parts come together or not at all. A set without categorical columns
  // still has to pass an empty vector, not an empty optional.
  const bool any_valid = _X_categorical_valid || _X_numerical_valid || _y_valid;
  const bool all_valid = _X_categorical_valid && _X_numerical_valid && _y_valid;
  if (any_valid && !all_valid) {
    throw std::runtime_error(
        "A validation set needs its categorical columns, its numerical "
        "columns and its targets.");
  }
  if (all_valid) {
    impl_->check_plausibility(*_X_categorical_valid, *_X_numerical_valid,
                              *_y_valid);
  }

  const auto train = make_matrix(_X_categorical, _X_numerical, _y);
  std::optional<XGBoostMatrix> valid;
  if (all_valid) {
    valid.emplace(
        make_matrix(*_X_categorical_valid, *_X_numerical_valid, *_y_valid));
  }

  // Declared after the matrices, so the booster that refers to the training matrix is destroyed
  // before it.
  const auto booster = allocate_booster({train.handle()});
  set_hyperparameters(*booster, false);
  fit_handle(_logger, train, valid, *booster);
  model_ = store(*booster);

  return "\nXGBoost: Trained " + std::to_string(hyperparams_.n_estimators_) +
         (hyperparams_.booster_ == "gblinear" ? " linear models." : " trees.");
}

// Also usable with a matrix built from batches. The caller states the number of rows, against
// which the library's answer is checked.
std::vector<double> XGBoostPredictor::predict_matrix(
    const XGBoostMatrix& _matrix, const uint64_t _nrows) const {
  if (model_.empty()) {
    throw std::runtime_error("XGBoostPredictor has not been fitted!");
  }
  const auto booster = reload_booster({_matrix.handle()});
  bst_ulong len = 0;
  const float* result = nullptr;
  // The three zeros ask for ordinary predictions, from all trees, outside training.
  XGBoostC::check(
      XGBoosterPredict(*booster, _matrix.handle(), 0, 0, 0, &len, &result),
      "Generating XGBoost predictions failed!");
  // An objective that returns several values per row fails here: 3 class probabilities for 100
  // rows would give 300 values.
  if (len != _nrows) {
    throw std::runtime_error("XGBoost returned " + std::to_string(len) +
                             " predictions for " + std::to_string(_nrows) +
                             " rows.");
  }
  // The result buffer belongs to the booster, which is freed on return, so the values are copied
  // while being widened to double.
  return std::vector<double>(result, result + len);
}

FloatFeature XGBoostPredictor::predict(
    const std::vector<IntFeature>& _X_categorical,
    const std::vector<FloatFeature>& _X_numerical) const {
  const auto nrows = impl_->check_plausibility(_X_categorical, _X_numerical);
  // Checked again in predict_matrix, but asking here avoids building a matrix for a predictor
  // without a model.
  if (model_.empty()) {
    throw std::runtime_error("XGBoostPredictor has not been fitted!");
  }
  const auto matrix = make_matrix(_X_categorical, _X_numerical, std::nullopt);
  return FloatFeature(
      std::make_shared<std::vector<double>>(predict_matrix(matrix, nrows)));
}

// Gains are collected per matrix column first, where a categorical feature can span several
// columns, then folded into one value per feature and scaled to sum to 1. Gains of 3, 1 and 0
// become 0.75, 0.25 and 0.
std::vector<double> XGBoostPredictor::feature_importances(
    const size_t _n) const {
  if (model_.empty()) {
    throw std::runtime_error("XGBoostPredictor has not been fitted!");
  }
  if (_n != impl_->num_features()) {
    throw std::runtime_error(
        "Incorrect number of features when retrieving in feature "
        "importances! Expected " +
        std::to_string(impl_->num_features()) + ", got " + std::to_string(_n) +
        ".");
  }
  // Dumping the model needs no data, so the booster is restored without matrices.
  const auto booster = reload_booster({});
  bst_ulong count = 0;
  const char** dumps = nullptr;
  // The 1 asks for statistics in the dump; without them the split lines carry no gain and
  // parse_dump would throw. The texts belong to the booster, which must stay alive through the
  // loop below.
  XGBoostC::check(XGBoosterDumpModel(*booster, "", 1, &count, &dumps),
                  "Generating XGBoost dump failed: ");
  std::vector<double> expanded(impl_->num_expanded_columns(), 0.0);
  for (bst_ulong i = 0; i < count; ++i) {
    parse_dump(dumps[i], &expanded);
  }
  std::vector<double> importances(_n, 0.0);
  impl_->compress_importances(expanded, &importances);
  double sum = 0.0;
  for (const double v : importances) {
    sum += v;
  }
  for (auto& v : importances) {
    // All gains zero (a model of single leaves): no feature matters more.
    v = sum > 0.0 ? v / sum : 0.0;
  }
  return importances;
}

// Reads the library's text dump, whose layout depends on the booster type. Trees add to
// _importances, so calls for several trees accumulate; the linear branch overwrites the entries.
void XGBoostPredictor::parse_dump(const std::string& _dump,
                                  std::vector<double>* _importances) const {
  auto& importances = *_importances;
  std::istringstream lines(_dump);
  std::string line;

  if (hyperparams_.booster_ == "gblinear") {
    // "bias:", the bias, "weight:", then one weight per line.
    std::vector<std::string> all;
    while (std::getline(lines, line)) {
      all.push_back(line);
    }
    // Two columns need at least 5 lines: three before the weights, then one weight each.
    if (all.size() < importances.size() + 3) {
      throw std::runtime_error(
          "The XGBoost linear model holds " +
          std::to_string(all.size() < 3 ? 0 : all.size() - 3) +
          " weights, but its columns need " +
          std::to_string(importances.size()) + ".");
    }
    for (size_t i = 0; i < importances.size(); ++i) {
      // The sign only gives the direction of the effect, so a weight of -0.8 counts as 0.8.
      importances[i] = std::abs(std::stod(all[i + 3]));
    }
    return;
  }

  while (std::getline(lines, line)) {
    // Numerical splits contain '<'; leaf lines such as "3:leaf=0.1,cover=4" do not and are
    // skipped.
    const auto less = line.find('<');
    if (less == std::string::npos) {
      continue;
    }
    const auto f = line.find("[f");
    const auto gain = line.find("gain=");
    if (f == std::string::npos || f > less || gain == std::string::npos) {
      throw std::runtime_error("Unexpected line in an XGBoost tree: '" + line +
                               "'.");
    }
    // In "0:[f12<0.5] yes=1,no=2,missing=1,gain=10.5,cover=100", f is 2 and less is 6, so two
    // characters from position 4 give column 12.
    const auto index = std::stoul(line.substr(f + 2, less - f - 2));
    if (index >= importances.size()) {
      throw std::runtime_error(
          "An XGBoost tree splits on column " + std::to_string(index) +
          ", but the input has only " + std::to_string(importances.size()) +
          " columns.");
    }
    // The gain ends at the next comma, or at the end of the line if it comes last. The example
    // above adds 10.5 to column 12.
    const auto end = line.find(',', gain);
    importances[index] += std::stod(
        line.substr(gain + 5, end == std::string::npos ? std::string::npos
                                                       : end - gain - 5));
  }
}

// Describes the command, the dependencies and the column record. The model bytes are left out, so
// the result does not tell whether the predictor is fitted.
Poco::JSON::Object::Ptr XGBoostPredictor::fingerprint() const {
  Poco::JSON::Object::Ptr obj(new Poco::JSON::Object());
  obj->set("cmd_", Poco::JSON::Object::Ptr(new Poco::JSON::Object(cmd_)));
  obj->set("dependencies_",
           jsonutils::JSON::vector_to_array_ptr_as_is(dependencies_));
  obj->set("impl_", impl_->to_json_obj());
  return obj;
}

void XGBoostPredictor::save(const std::string& _path) const {
  if (model_.empty()) {
    throw std::runtime_error("XGBoostPredictor has not been fitted!");
  }
  const auto booster = reload_booster({});
  // The library's own file writer reports a failed write with its stack
  // trace: the model is taken as bytes (in the format its file writer uses
  // for a name without an extension) and written here.
  bst_ulong len = 0;
  // These bytes stay owned by the booster, and the string_view below does not copy them, so the
  // booster must live until the file is written. The explicit length matters because the model may
  // contain zero bytes.
  const char* bytes = nullptr;
  XGBoostC::check(
      XGBoosterSaveModelToBuffer(*booster, kFileFormat, &len, &bytes),
      "Could not save XGBoostPredictor: ");
  util::write_file(_path, std::string_view(bytes, len));
}

// Replaces only model_, and only after the file was read. The hyperparameters stay those of the
// command, so its booster type must fit the loaded model: parse_dump relies on it to choose
// between trees and weights.
void XGBoostPredictor::load(const std::string& _path) {
  const auto booster = allocate_booster({});
  XGBoostC::check(XGBoosterLoadModel(*booster, _path.c_str()),
                  "Could not load XGBoostPredictor: ");
  // Storing again brings the model into the byte format of kModelFormat, the same that fit leaves
  // behind, whatever format the file had.
  model_ = store(*booster);
}

}  // namespace predictors
