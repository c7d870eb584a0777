// Reads the gradient-boosting predictor's settings from its JSON command
// and checks the names of the library's choices.
#include "predictors/XGBoostHyperparams.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace predictors {
namespace {

// Reads the predictor's settings from JSON and rejects names outside fixed lists, so that a
// misspelt choice fails on construction with the accepted names in the message.
// XGBoostRecord::read fills the base first, then the constructor passes the names to one_of, and
// the first mismatch throws. is_classification afterwards derives the task from the objective that
// passed.
template <size_t N>
bool one_of(const std::string& _value,
            const std::array<const char*, N>& _allowed) {
  return std::find(_allowed.begin(), _allowed.end(), _value) != _allowed.end();
}

}  // namespace

// A new choice has to be added both to its array and to the message below it, which repeats the
// names by hand.
XGBoostHyperparams::XGBoostHyperparams(const Poco::JSON::Object& _obj)
    : XGBoostRecord(XGBoostRecord::read(_obj)) {
  if (!one_of(booster_, std::array{"gbtree", "gblinear", "dart"})) {
    throw std::runtime_error("Booster of type '" + booster_ +
                             "' not known! Please use 'gbtree', 'gblinear' or "
                             "'dart'!");
  }
  if (!one_of(objective_, std::array{"reg:linear", "reg:squarederror",
                                     "reg:logistic", "binary:logistic",
                                     "binary:logitraw", "reg:tweedie"})) {
    throw std::runtime_error(
        "Objective of type '" + objective_ +
        "' not known! Please use 'reg:squarederror', 'reg:linear', "
        "'reg:logistic', 'binary:logistic', 'binary:logitraw' or "
        "'reg:tweedie'!");
  }
  if (!one_of(normalize_type_, std::array{"tree", "forest"})) {
    throw std::runtime_error("Normalize_type of type '" + normalize_type_ +
                             "' not known! Please use 'tree' or 'forest'!");
  }
  // An empty name skips the list and is kept as it is; it means that the library chooses.
  if (!tree_method_.empty() &&
      !one_of(tree_method_, std::array{"auto", "exact", "approx", "hist"})) {
    throw std::runtime_error("Tree_method of type '" + tree_method_ +
                             "' not known! Please use 'auto', 'exact', "
                             "'approx' or 'hist'!");
  }
  if (!one_of(sample_type_, std::array{"uniform", "weighted"})) {
    throw std::runtime_error("Sample_type of type '" + sample_type_ +
                             "' not known! Please use 'uniform' or "
                             "'weighted'!");
  }
}

// The prefix does not decide: "reg:logistic" counts as classification, while "reg:squarederror"
// and "reg:tweedie" do not.
bool XGBoostHyperparams::is_classification() const {
  return objective_ == "reg:logistic" || objective_ == "binary:logistic" ||
         objective_ == "binary:logitraw";
}

}  // namespace predictors
