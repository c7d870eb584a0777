// Times Dravik's fit and transform on the generated data model of the
// KiteSpan benchmark, reports the peak resident memory, and writes the data
// and the features' SQL for the comparison run (run.js).
//
// Usage: bench_dravik <data folder> [population rows] [peripheral rows]
//                     [join keys] [threads...]

#include <memory>
#include <string>

#include "dravik/ensemble/DecisionTreeEnsemble.hpp"
#include "jsonutils/JSON.hpp"
#include "support/TreeLearnerBench.hpp"

namespace {

std::shared_ptr<const dravik::Hyperparameters> settings(const int _threads) {
  const auto obj = jsonutils::JSON::parse_object(
      R"({"loss_function_": "SquareLoss", "num_features_": 10,
          "max_depth_": 3, "min_num_samples_": 200, "gamma_": 0,
          "reg_lambda_": 0, "sampling_factor_": 1, "delta_t_": 0,
          "num_subfeatures_": 10, "seed_": 5843, "shrinkage_": 0.3,
          "silent_": true, "allow_null_weights_": false,
          "num_threads_": )" +
      std::to_string(_threads) + "}");
  return std::make_shared<const dravik::Hyperparameters>(*obj);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_tree_learner<dravik::ensemble::DecisionTreeEnsemble>(
      argc, argv, "bench_dravik", settings);
}
