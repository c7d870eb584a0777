// Tests of Python comparison: linear regression equals ridge; logistic
// regression equals liblinear; sparse linear regression equals ridge.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

/// Runs one case of python/compare.py against the driver program in a fresh
/// folder; the script prints what differs.
void compare(const std::string& _case) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kelto-cmp-XXXXXX").string();
  const std::filesystem::path work = mkdtemp(pattern.data());
  const std::string command = "/usr/bin/python3 " KELTO_SOURCE_DIR
                              "/tests/predictors/python/compare.py " +
                              _case + " " KELTO_BIN_DIR "/predictor_driver " +
                              work.string() + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 4096> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe)) {
    output += buffer.data();
  }
  const int status = pclose(pipe);
  std::filesystem::remove_all(work);
  EXPECT_EQ(status, 0) << output;
}

TEST(PythonComparison, LinearRegressionEqualsRidge) { compare("linear"); }

TEST(PythonComparison, LogisticRegressionEqualsLiblinear) {
  compare("logistic");
}

TEST(PythonComparison, SparseLinearRegressionEqualsRidge) {
  compare("linear_sparse");
}

TEST(PythonComparison, SparseLogisticRegressionEqualsScikitLearn) {
  compare("logistic_sparse");
}

TEST(PythonComparison, XGBoostDenseEqualsTrain) { compare("xgboost_dense"); }

TEST(PythonComparison, XGBoostSparseEqualsTrain) { compare("xgboost_sparse"); }

TEST(PythonComparison, XGBoostWithHistogramsEqualsTrain) {
  compare("xgboost_hist");
}

}  // namespace
